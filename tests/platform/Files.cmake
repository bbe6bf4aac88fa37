morvandelisk_test(NAME platform_files_tests LABELS unit
  SOURCES FilesTest.cpp
  LIBS morvandelisk_platform)
