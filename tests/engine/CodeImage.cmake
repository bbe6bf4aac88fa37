morvandelisk_test(NAME engine_codeimage_tests LABELS unit
  SOURCES CodeImageTest.cpp CodeTestSupport.cpp
  LIBS morvandelisk_engine)
