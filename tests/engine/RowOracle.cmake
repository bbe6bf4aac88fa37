morvandelisk_test(NAME engine_row_oracle_tests LABELS oracle
  SOURCES RowOracleTest.cpp
  LIBS songprobe_core morvandelisk_engine)
