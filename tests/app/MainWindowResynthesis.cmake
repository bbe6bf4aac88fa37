find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_main_window_resynthesis_tests LABELS gui
  SOURCES MainWindowResynthesisTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
