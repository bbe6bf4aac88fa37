morvandelisk_test(NAME app_gl_monitor_views_tests LABELS gl
  SOURCES GLMonitorViewsTest.cpp
  LIBS morvandelisk_app)
target_include_directories(app_gl_monitor_views_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/audio)
