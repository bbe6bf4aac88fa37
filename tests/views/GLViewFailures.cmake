morvandelisk_test(NAME views_gl_view_failure_tests LABELS gl
  SOURCES GLViewFailuresTest.cpp
  LIBS morvandelisk_views_widgets)
