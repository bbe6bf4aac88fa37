morvandelisk_test(NAME engine_codemodules_tests LABELS unit
  SOURCES CodeModulesTest.cpp CodeTestSupport.cpp
  LIBS morvandelisk_engine)
