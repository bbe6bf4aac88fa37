find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_main_window_editors_tests LABELS gui
  SOURCES MainWindowEditorsTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME app_main_window_editors_gl_tests LABELS gl
  SOURCES MainWindowEditorsGLTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
