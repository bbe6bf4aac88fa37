morvandelisk_test(NAME engine_effects_tests LABELS unit
  SOURCES EffectsTest.cpp
  LIBS morvandelisk_engine)
