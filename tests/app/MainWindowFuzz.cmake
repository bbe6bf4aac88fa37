morvandelisk_fuzzer(NAME morvandelisk_settings_fuzzer
  SOURCES IniFuzz.cpp
  LIBS morvandelisk_app_core
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/ini)

morvandelisk_fuzzer(NAME morvandelisk_songfile_fuzzer
  SOURCES SongFileFuzz.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core
  SEEDS ${CMAKE_SOURCE_DIR}/tests/engine/fixtures/modules ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/midi)
