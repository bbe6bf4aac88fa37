find_package(ZLIB REQUIRED)
morvandelisk_test(NAME help_picture_tests LABELS unit
  SOURCES PictureTest.cpp
  LIBS morvandelisk_help_pages morvandelisk_help ZLIB::ZLIB)
morvandelisk_fuzzer(NAME help_picture_fuzzer
  SOURCES PictureFuzz.cpp
  LIBS morvandelisk_help
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/pictures)
