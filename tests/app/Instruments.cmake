morvandelisk_test(NAME app_instrument_tests LABELS unit
  SOURCES InstrumentSampleToolsTest.cpp InstrumentCommandsTest.cpp InstrumentWAVTest.cpp
  LIBS morvandelisk_app)
