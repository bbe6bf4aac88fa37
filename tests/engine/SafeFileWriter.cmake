morvandelisk_test(NAME engine_safefilewriter_tests LABELS unit
  SOURCES SafeFileWriterTest.cpp
  LIBS morvandelisk_engine)
