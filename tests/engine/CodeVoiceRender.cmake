morvandelisk_test(NAME engine_codevoicerender_tests LABELS unit
  SOURCES CodeVoiceRenderTest.cpp CodeTestSupport.cpp
  LIBS morvandelisk_engine)
