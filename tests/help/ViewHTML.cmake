morvandelisk_test(NAME help_view_html_tests LABELS unit
  SOURCES ViewHTMLTest.cpp
  LIBS morvandelisk_help)
if(TARGET morvandelisk_help_gui)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  morvandelisk_fuzzer(NAME help_view_html_fuzzer
    SOURCES ViewHTMLFuzz.cpp
    LIBS morvandelisk_help Qt6::Gui
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/view ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/html)
endif()
