morvandelisk_test(NAME assembler_parser_tests LABELS unit
  SOURCES ParserLexerTest.cpp ParserExpressionTest.cpp ParserOperandTest.cpp ParserStatementTest.cpp
          ParserTestSupport.cpp
  LIBS morvandelisk_assembler)
morvandelisk_fuzzer(NAME assembler_parse_fuzzer
  SOURCES ParseFuzz.cpp
  LIBS morvandelisk_assembler
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/parse)
morvandelisk_test(NAME assembler_parser_oracle_tests LABELS oracle
  SOURCES ParserOracleTest.cpp
  LIBS morvandelisk_assembler)
