morvandelisk_test(NAME compiler_frontend_tests LABELS unit
  SOURCES FrontEndTest.cpp
  LIBS morvandelisk_compiler)
morvandelisk_fuzzer(NAME compiler_frontend_fuzzer
  SOURCES FrontEndFuzzer.cpp
  LIBS morvandelisk_compiler
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds)
