morvandelisk_test(NAME app_sample_conversion_tests LABELS unit
  SOURCES SampleConversionsTest.cpp
  LIBS morvandelisk_app)
