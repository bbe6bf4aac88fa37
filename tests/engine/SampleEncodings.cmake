morvandelisk_test(NAME engine_sampleencodings_tests LABELS unit
  SOURCES SampleEncodingsTest.cpp
  LIBS morvandelisk_engine)
