morvandelisk_test(NAME resynthesis_wrs_tests LABELS unit
  SOURCES SpectralPeaksTest.cpp AdditiveSynthesisTest.cpp WrsStreamTest.cpp WrsAnalysisTest.cpp
  LIBS morvandelisk_resynthesis)
morvandelisk_test(NAME resynthesis_wrs_oracle_tests LABELS oracle
  SOURCES WrsOracleTest.cpp
  LIBS morvandelisk_resynthesis)
morvandelisk_fuzzer(NAME resynthesis_wrs_fuzzer
  SOURCES WrsStreamFuzz.cpp
  LIBS morvandelisk_resynthesis
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wrs)
morvandelisk_test(NAME resynthesis_dialog_tests LABELS unit
  SOURCES WrsDialogLogicTest.cpp
  LIBS morvandelisk_resynthesis_dialog)
find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME resynthesis_form_tests LABELS gui
  SOURCES FormWRSTest.cpp
  LIBS morvandelisk_resynthesis_gui Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
