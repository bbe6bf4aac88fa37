morvandelisk_test(NAME assembler_dll_tests LABELS unit
  SOURCES DLLLoaderTest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_fuzzer(NAME assembler_dll_fuzzer
  SOURCES DLLLoaderFuzz.cpp
  LIBS morvandelisk_assembler
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/dll)
