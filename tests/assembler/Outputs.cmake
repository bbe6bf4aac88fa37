morvandelisk_test(NAME assembler_elf_tests LABELS oracle
  SOURCES ELFTest.cpp
  LIBS morvandelisk_assembler)
