morvandelisk_test(NAME assembler_symbols_tests LABELS unit
  SOURCES SymbolsTest.cpp
  LIBS morvandelisk_assembler)
