morvandelisk_test(NAME audio_output_tests LABELS unit
  SOURCES OutputAudioTest.cpp
  LIBS morvandelisk_audio)
