morvandelisk_test(NAME app_monitor_controls_tests LABELS unit
  SOURCES MonitorControlsTest.cpp
  LIBS morvandelisk_app_core)
find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_main_window_views_gui_tests LABELS gui
  SOURCES MainWindowViewsGuiTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME app_main_window_views_gl_tests LABELS gl
  SOURCES MainWindowViewsGLTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
