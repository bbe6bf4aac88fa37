morvandelisk_test(NAME editors_waveeditor_tests LABELS unit
  SOURCES WaveEditorCoreTest.cpp WaveSpectrogramTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_wavespectrogram_oracle_tests LABELS oracle
  SOURCES WaveSpectrogramOracleTest.cpp
  LIBS morvandelisk_editors)
