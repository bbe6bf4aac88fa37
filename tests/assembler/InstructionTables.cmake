morvandelisk_test(NAME assembler_instructiontables_tests LABELS unit
  SOURCES InstructionTablesTest.cpp
  LIBS morvandelisk_assembler)
