morvandelisk_test(NAME engine_defaultcode_tests LABELS unit
  SOURCES DefaultCodeTest.cpp
  LIBS morvandelisk_engine morvandelisk_compiler)
