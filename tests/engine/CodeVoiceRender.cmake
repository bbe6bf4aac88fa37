morvandelisk_test(NAME engine_codevoicerender_tests LABELS unit
  SOURCES CodeVoiceRenderTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_engine)
