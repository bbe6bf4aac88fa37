morvandelisk_test(NAME app_debug_log_tests LABELS unit
  SOURCES DebugLogTest.cpp
  LIBS morvandelisk_app_core)
