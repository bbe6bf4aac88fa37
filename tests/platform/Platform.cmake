morvandelisk_test(NAME platform_tests LABELS unit
  SOURCES PlatformTest.cpp
  LIBS morvandelisk_platform)
