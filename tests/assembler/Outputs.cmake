morvandelisk_test(NAME assembler_elf_tests LABELS oracle
  SOURCES ELFTest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_test(NAME assembler_mz_omf_tests LABELS unit
  SOURCES MZOMFTest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_test(NAME assembler_pe_tests LABELS oracle
  SOURCES PETest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_test(NAME assembler_absolute_targets_oracle_tests LABELS oracle
  SOURCES AbsoluteTargetsOracleTest.cpp
  LIBS morvandelisk_assembler)
