morvandelisk_test(NAME engine_hostfunctions_tests LABELS unit
  SOURCES HostFunctionsTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
