morvandelisk_test(NAME engine_module_oracle_tests LABELS oracle
  SOURCES ModuleOracleTest.cpp
  LIBS songprobe_core morvandelisk_engine)
