find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME views_gl_view_surface_tests LABELS gl
  SOURCES GLViewSurfaceTest.cpp
  LIBS morvandelisk_views_widgets Qt6::Test)
# The X server's pointer and keyboard focus are the display's, shared by
# every gl test: nothing else runs meanwhile.
set_tests_properties(views_gl_view_surface_tests PROPERTIES RUN_SERIAL TRUE)
