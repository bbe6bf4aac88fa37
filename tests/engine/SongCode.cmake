morvandelisk_test(NAME engine_songcode_tests LABELS unit
  SOURCES SongCodeTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
