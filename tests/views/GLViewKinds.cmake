morvandelisk_test(NAME views_gl_view_kinds_tests LABELS gl
  SOURCES GLViewKindsTest.cpp
  LIBS morvandelisk_views_widgets)
