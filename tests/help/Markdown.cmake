morvandelisk_test(NAME help_markdown_tests LABELS unit
  SOURCES MarkdownTest.cpp
  LIBS morvandelisk_help)
morvandelisk_fuzzer(NAME help_markdown_fuzzer
  SOURCES MarkdownFuzz.cpp
  LIBS morvandelisk_help
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/markdown)
morvandelisk_test(NAME help_markdown_oracle_tests LABELS oracle
  SOURCES MarkdownOracleTest.cpp
  LIBS morvandelisk_help)
