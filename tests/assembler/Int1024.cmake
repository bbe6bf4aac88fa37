morvandelisk_test(NAME assembler_int1024_tests LABELS unit
  SOURCES Int1024Test.cpp
  LIBS morvandelisk_assembler)
