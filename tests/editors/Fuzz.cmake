morvandelisk_fuzzer(NAME editors_patterneditor_fuzzer
  SOURCES PatternEditorFuzz.cpp
  LIBS morvandelisk_editors
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/patterneditor)
morvandelisk_fuzzer(NAME editors_patternorder_fuzzer
  SOURCES PatternOrderFuzz.cpp
  LIBS morvandelisk_editors
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/patternorder)
