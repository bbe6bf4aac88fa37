find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_main_window_input_gl_tests LABELS gl
  SOURCES MainWindowInputGLTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
# The X server's pointer and keyboard focus are the display's, shared by
# every gl test: nothing else runs meanwhile.
set_tests_properties(app_main_window_input_gl_tests PROPERTIES RUN_SERIAL TRUE)
