morvandelisk_test(NAME engine_codebounds_tests LABELS unit
  SOURCES CodeBoundsTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
