morvandelisk_test(NAME resynthesis_sample_tests LABELS unit
  SOURCES YelkSampleTest.cpp YelkSampleWAVTest.cpp
  LIBS morvandelisk_resynthesis)
morvandelisk_test(NAME resynthesis_wav_oracle_tests LABELS oracle
  SOURCES YelkSampleWAVOracleTest.cpp
  LIBS morvandelisk_resynthesis)
morvandelisk_fuzzer(NAME resynthesis_wav_fuzzer
  SOURCES YelkSampleWAVFuzz.cpp
  LIBS morvandelisk_resynthesis
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wav ${MORVANDELISK_SHARED_DIR}/corpus/wav)
