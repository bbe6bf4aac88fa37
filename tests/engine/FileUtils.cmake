morvandelisk_test(NAME engine_fileutils_tests LABELS unit
  SOURCES FileUtilsTest.cpp
  LIBS morvandelisk_engine)
