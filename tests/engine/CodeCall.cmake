morvandelisk_test(NAME engine_codecall_tests LABELS unit
  SOURCES CodeCallTest.cpp CodeTestSupport.cpp
  LIBS morvandelisk_engine)
