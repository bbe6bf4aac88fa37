morvandelisk_test(NAME editors_patternorder_tests LABELS unit
  SOURCES PatternOrderTest.cpp
  LIBS morvandelisk_editors)
