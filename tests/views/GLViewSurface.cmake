find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME views_gl_view_surface_tests LABELS gl
  SOURCES GLViewSurfaceTest.cpp
  LIBS morvandelisk_views_widgets Qt6::Test)
