morvandelisk_test(NAME resynthesis_wrs_tests LABELS unit
  SOURCES SpectralPeaksTest.cpp AdditiveSynthesisTest.cpp WrsStreamTest.cpp WrsAnalysisTest.cpp
  LIBS morvandelisk_resynthesis)
morvandelisk_test(NAME resynthesis_wrs_oracle_tests LABELS oracle
  SOURCES WrsOracleTest.cpp
  LIBS morvandelisk_resynthesis)
morvandelisk_fuzzer(NAME resynthesis_wrs_fuzzer
  SOURCES WrsStreamFuzz.cpp
  LIBS morvandelisk_resynthesis
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wrs)
