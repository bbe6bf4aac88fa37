find_package(ZLIB REQUIRED)
morvandelisk_test(NAME help_picture_tests LABELS unit
  SOURCES PictureTest.cpp
  LIBS morvandelisk_help_pages morvandelisk_help ZLIB::ZLIB)
