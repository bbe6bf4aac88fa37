morvandelisk_test(NAME assembler_utils_tests LABELS unit
  SOURCES AssemblerUtilsTest.cpp
  LIBS morvandelisk_assembler)
