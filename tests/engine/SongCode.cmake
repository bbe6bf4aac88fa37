morvandelisk_test(NAME engine_songcode_tests LABELS unit
  SOURCES SongCodeTest.cpp CodeTestSupport.cpp
  LIBS morvandelisk_engine)
