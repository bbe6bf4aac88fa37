morvandelisk_test(NAME app_gl_view_kinds_tests LABELS gl
  SOURCES GLViewKindsTest.cpp
  LIBS morvandelisk_app)
