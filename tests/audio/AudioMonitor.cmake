morvandelisk_test(NAME audio_monitor_tests LABELS unit
  SOURCES AudioMonitorTest.cpp AllocationCounter.cpp
  LIBS morvandelisk_audio morvandelisk_views)  # the views reading the rings
