morvandelisk_test(NAME engine_modulereader_tests LABELS unit
  SOURCES ModuleReaderTest.cpp
  LIBS songprobe_core morvandelisk_engine)
