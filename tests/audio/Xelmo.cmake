morvandelisk_test(NAME audio_xelmo_tests LABELS unit
  SOURCES XelmoTest.cpp
  LIBS morvandelisk_audio)
