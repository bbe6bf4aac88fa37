morvandelisk_test(NAME audio_monitor_views_tests LABELS unit
  SOURCES MonitorViewsTest.cpp
  LIBS morvandelisk_audio)
