# Every writer on a full disk and under a file-size limit; the test runs
# itself again in a child (under unshare for the small tmpfs) and runs the
# tracker's assemble mode under a limit.
morvandelisk_test(NAME app_full_disk_tests LABELS unit
  SOURCES FullDiskTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core
  ENVIRONMENT "MORVANDELISK_TRACKER=$<TARGET_FILE:morvandelisk>")
add_dependencies(app_full_disk_tests morvandelisk)
