morvandelisk_test(NAME audio_visualizer_data_tests LABELS unit
  SOURCES VisualizerDataTest.cpp
  LIBS morvandelisk_audio)
