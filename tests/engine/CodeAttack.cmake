morvandelisk_test(NAME engine_codeattack_tests LABELS unit
  SOURCES CodeAttackTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
