morvandelisk_test(NAME audio_endtoend_tests LABELS unit oracle
  SOURCES AudioEndToEndTest.cpp
  LIBS morvandelisk_audio songprobe_core)
target_compile_definitions(audio_endtoend_tests PRIVATE "SONGPROBE_PATH=\"$<TARGET_FILE:songprobe>\"")
add_dependencies(audio_endtoend_tests songprobe)
