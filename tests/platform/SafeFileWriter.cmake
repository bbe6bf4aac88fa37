morvandelisk_test(NAME platform_safefilewriter_tests LABELS unit
  SOURCES SafeFileWriterTest.cpp
  LIBS morvandelisk_platform)
