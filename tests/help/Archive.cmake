find_package(ZLIB REQUIRED)
morvandelisk_test(NAME help_archive_tests LABELS unit
  SOURCES ArchiveTest.cpp
  LIBS morvandelisk_help ZLIB::ZLIB)
morvandelisk_test(NAME help_zip_oracle_tests LABELS oracle
  SOURCES ZipOracleTest.cpp
  LIBS morvandelisk_help ZLIB::ZLIB)

morvandelisk_fuzzer(NAME help_archive_fuzzer
  SOURCES ArchiveFuzz.cpp
  LIBS morvandelisk_help
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/archive ${MORVANDELISK_SHARED_DIR}/corpus/zip)
morvandelisk_fuzzer(NAME help_decoder_fuzzer
  SOURCES DecoderFuzz.cpp
  LIBS morvandelisk_help
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/decoders)
morvandelisk_test(NAME help_decoder_tests LABELS unit
  SOURCES DecoderTest.cpp
  LIBS morvandelisk_help ZLIB::ZLIB)
