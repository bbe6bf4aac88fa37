morvandelisk_test(NAME views_monitor_views_tests LABELS unit
  SOURCES MonitorViewsTest.cpp
  LIBS morvandelisk_views)
