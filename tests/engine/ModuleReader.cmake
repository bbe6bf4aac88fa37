morvandelisk_test(NAME engine_modulereader_tests LABELS unit
  SOURCES ModuleReaderTest.cpp
  LIBS songprobe_core morvandelisk_engine)

morvandelisk_fuzzer(NAME morvandelisk_module_fuzzer
  SOURCES ModuleReaderFuzz.cpp
  LIBS morvandelisk_engine
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/modules)
