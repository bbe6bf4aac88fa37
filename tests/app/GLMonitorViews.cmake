morvandelisk_test(NAME app_gl_monitor_views_tests LABELS gl
  SOURCES GLMonitorViewsTest.cpp
  LIBS morvandelisk_app)
