morvandelisk_test(NAME engine_midiimport_tests LABELS unit
  SOURCES MidiImportTest.cpp MidiBendTest.cpp
  LIBS morvandelisk_engine)
morvandelisk_test(NAME engine_midi_oracle_tests LABELS oracle
  SOURCES MidiOracleTest.cpp
  LIBS morvandelisk_engine)
morvandelisk_test(NAME engine_midi_songprobe_tests LABELS unit
  SOURCES MidiSongProbeTest.cpp
  LIBS songprobe_core morvandelisk_engine)
target_compile_definitions(engine_midi_songprobe_tests PRIVATE SONGPROBE_PATH="$<TARGET_FILE:songprobe>")
add_dependencies(engine_midi_songprobe_tests songprobe)

morvandelisk_fuzzer(NAME engine_midiimport_fuzzer
  SOURCES MidiImportFuzz.cpp
  LIBS morvandelisk_engine
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/midi)
