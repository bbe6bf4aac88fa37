morvandelisk_test(NAME engine_codecall_tests LABELS unit
  SOURCES CodeCallTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
