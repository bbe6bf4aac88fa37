morvandelisk_test(NAME engine_compactpatternstream_tests LABELS unit
  SOURCES CompactPatternStreamTest.cpp
  LIBS morvandelisk_engine)
