morvandelisk_test(NAME assembler_vorqcore_tests LABELS unit
  SOURCES VorqCoreTest.cpp AssemblerErrorsTest.cpp
  LIBS morvandelisk_assembler)
