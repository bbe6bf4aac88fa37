morvandelisk_test(NAME assembler_entry_tests LABELS unit
  SOURCES VorqAssemblerTest.cpp
  LIBS morvandelisk_assembler)
