morvandelisk_test(NAME app_gl_view_offscreen_tests LABELS gui
  SOURCES GLViewOffscreenTest.cpp
  LIBS morvandelisk_app)
