morvandelisk_test(NAME help_text_tests LABELS unit
  SOURCES TextTest.cpp
  LIBS morvandelisk_help)
morvandelisk_fuzzer(NAME help_decodetext_fuzzer
  SOURCES DecodeTextFuzz.cpp
  LIBS morvandelisk_help
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/text)
morvandelisk_fuzzer(NAME help_html_fuzzer
  SOURCES HTMLFuzz.cpp
  LIBS morvandelisk_help
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/html)
