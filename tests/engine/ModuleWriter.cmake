morvandelisk_test(NAME engine_modulewriter_tests LABELS unit
  SOURCES ModuleWriterTest.cpp
  LIBS songprobe_core morvandelisk_engine)
