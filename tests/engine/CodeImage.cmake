morvandelisk_test(NAME engine_codeimage_tests LABELS unit
  SOURCES CodeImageTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)

morvandelisk_fuzzer(NAME engine_codeimage_fuzzer
  SOURCES CodeImageFuzz.cpp
  LIBS morvandelisk_engine
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/codeimage)
