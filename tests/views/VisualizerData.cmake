morvandelisk_test(NAME views_visualizer_data_tests LABELS unit
  SOURCES VisualizerDataTest.cpp
  LIBS morvandelisk_views)
