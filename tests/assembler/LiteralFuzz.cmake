morvandelisk_fuzzer(NAME assembler_literal_fuzzer
  SOURCES LiteralFuzz.cpp
  LIBS morvandelisk_assembler
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/literals)
