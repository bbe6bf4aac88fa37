morvandelisk_test(NAME app_logic_tests LABELS unit
  SOURCES MainWindowLogicTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core)
