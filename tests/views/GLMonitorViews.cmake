morvandelisk_test(NAME views_gl_monitor_views_tests LABELS gl
  SOURCES GLMonitorViewsTest.cpp
  LIBS morvandelisk_views_widgets)
