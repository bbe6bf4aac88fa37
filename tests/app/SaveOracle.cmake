morvandelisk_test(NAME app_save_oracle_tests LABELS oracle
  SOURCES SaveOracleTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core)
