morvandelisk_test(NAME assembler_vorqcore_tests LABELS unit
  SOURCES VorqCoreTest.cpp
  LIBS morvandelisk_assembler)
