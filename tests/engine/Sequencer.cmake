morvandelisk_test(NAME engine_sequencer_tests LABELS unit
  SOURCES SequencerTest.cpp
  LIBS morvandelisk_engine)
