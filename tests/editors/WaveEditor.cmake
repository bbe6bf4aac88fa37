morvandelisk_test(NAME editors_waveeditor_tests LABELS unit
  SOURCES WaveEditorCoreTest.cpp WaveSpectrogramTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_wavespectrogram_oracle_tests LABELS oracle
  SOURCES WaveSpectrogramOracleTest.cpp
  LIBS morvandelisk_editors)
find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME editors_waveeditorwidget_tests LABELS gui
  SOURCES WaveEditorWidgetTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
