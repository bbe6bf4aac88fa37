morvandelisk_test(NAME engine_recordview_tests LABELS unit
  SOURCES RecordViewTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
