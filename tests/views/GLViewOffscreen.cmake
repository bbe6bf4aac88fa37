morvandelisk_test(NAME views_gl_view_offscreen_tests LABELS gui
  SOURCES GLViewOffscreenTest.cpp
  LIBS morvandelisk_views_widgets)
