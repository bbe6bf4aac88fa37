morvandelisk_test(NAME editors_patterngenerator_tests LABELS unit
  SOURCES PatternGeneratorTest.cpp
  LIBS morvandelisk_editors)
