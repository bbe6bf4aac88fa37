morvandelisk_test(NAME engine_moduleformat_tests LABELS unit
  SOURCES ModuleFormatTest.cpp
  LIBS morvandelisk_engine)
