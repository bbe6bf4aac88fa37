morvandelisk_test(NAME app_export_wave_tests LABELS unit
  SOURCES ExportWaveTest.cpp
  LIBS morvandelisk_app_core)
morvandelisk_test(NAME app_export_wave_oracle_tests LABELS oracle
  SOURCES ExportWaveOracleTest.cpp
  LIBS morvandelisk_app_core songprobe_core)
