morvandelisk_test(NAME app_instrument_tests LABELS unit
  SOURCES InstrumentSampleToolsTest.cpp InstrumentCommandsTest.cpp InstrumentWAVTest.cpp SampleFramesTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core)
morvandelisk_fuzzer(NAME app_instrument_wav_fuzzer
  SOURCES InstrumentWAVFuzz.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/wav ${CMAKE_SOURCE_DIR}/tests/resynthesis/fuzz/wav
        ${MORVANDELISK_SHARED_DIR}/corpus/wav)
morvandelisk_test(NAME app_instrument_oracle_tests LABELS oracle
  SOURCES InstrumentOracleTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core)
find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_instrument_panel_gui_tests LABELS gui
  SOURCES InstrumentPanelGuiTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
