if(TARGET morvandelisk_help_gui)
  find_package(Qt6 REQUIRED COMPONENTS Test Network)
  # Tens of hostile pages at the bounds, each shown in the window: some four
  # minutes in the sanitizer build on a busy machine.
  morvandelisk_test(NAME help_window_tests LABELS gui TIMEOUT 900
    SOURCES HelpWindowTest.cpp
    LIBS morvandelisk_help_gui Qt6::Test Qt6::Network ZLIB::ZLIB)
endif()
if(TARGET morvandelisk_app)
  morvandelisk_test(NAME help_main_window_tests LABELS gui
    SOURCES MainWindowHelpTest.cpp
    LIBS morvandelisk_app
    ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
endif()
