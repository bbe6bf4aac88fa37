morvandelisk_test(NAME engine_songprobe_tests LABELS unit
  SOURCES SongProbeTest.cpp
  LIBS morvandelisk_code_test_support morvandelisk_example_instruments_test_support songprobe_core
    morvandelisk_engine)
target_compile_definitions(engine_songprobe_tests PRIVATE SONGPROBE_PATH="$<TARGET_FILE:songprobe>")
add_dependencies(engine_songprobe_tests songprobe)
