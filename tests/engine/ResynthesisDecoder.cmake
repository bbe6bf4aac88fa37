morvandelisk_test(NAME engine_resynthesisdecoder_tests LABELS unit
  SOURCES ResynthesisDecoderTest.cpp
  LIBS morvandelisk_engine)
