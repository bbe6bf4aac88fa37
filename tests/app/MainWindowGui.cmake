find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_main_window_gui_tests LABELS gui
  SOURCES MainWindowGuiTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_code_test_support morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
