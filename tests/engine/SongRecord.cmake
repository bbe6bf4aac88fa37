morvandelisk_test(NAME engine_songrecord_tests LABELS unit
  SOURCES SongRecordTest.cpp
  LIBS morvandelisk_engine)
