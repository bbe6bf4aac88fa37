morvandelisk_test(NAME app_compressed_size_tests LABELS unit
  SOURCES CompressedSizeTest.cpp
  LIBS morvandelisk_app)
