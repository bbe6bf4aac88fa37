morvandelisk_test(NAME app_question_tests LABELS unit
  SOURCES QuestionsTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core)
