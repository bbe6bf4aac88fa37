morvandelisk_test(NAME views_gl_smoke_tests LABELS gl
  SOURCES GLSmokeTest.cpp
  LIBS morvandelisk_views_widgets)
