morvandelisk_test(NAME audio_uiupdate_tests LABELS unit
  SOURCES UIUpdateThreadTest.cpp
  LIBS morvandelisk_audio)
