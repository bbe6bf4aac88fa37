morvandelisk_test(NAME app_gl_view_failure_tests LABELS gl
  SOURCES GLViewFailuresTest.cpp
  LIBS morvandelisk_app)
