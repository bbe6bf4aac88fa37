morvandelisk_test(NAME engine_codemodules_tests LABELS unit
  SOURCES CodeModulesTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
