morvandelisk_test(NAME engine_hostfunctions_tests LABELS unit
  SOURCES HostFunctionsTest.cpp CodeTestSupport.cpp
  LIBS morvandelisk_engine)
