morvandelisk_test(NAME engine_midiimport_tests LABELS unit
  SOURCES MidiImportTest.cpp
  LIBS morvandelisk_engine)
