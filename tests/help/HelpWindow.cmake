if(TARGET morvandelisk_help_gui)
  find_package(Qt6 REQUIRED COMPONENTS Test Network)
  morvandelisk_test(NAME help_window_tests LABELS gui
    SOURCES HelpWindowTest.cpp
    LIBS morvandelisk_help_gui Qt6::Test Qt6::Network ZLIB::ZLIB)
endif()
