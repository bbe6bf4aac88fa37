morvandelisk_test(NAME editors_patterneditor_view_tests LABELS unit
  SOURCES PatternEditorViewTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_patterneditor_keys_tests LABELS unit
  SOURCES PatternEditorKeysTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_patterneditor_blocks_tests LABELS unit
  SOURCES PatternEditorBlocksTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_patterneditor_road_tests LABELS unit
  SOURCES PatternEditorRoadTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_patterneditor_keyhelp_tests LABELS unit
  SOURCES PatternEditorKeyHelpTest.cpp
  LIBS morvandelisk_editors)
# The allocation counter replaces operator new and delete with malloc and
# free; GCC, seeing both inlined, takes the pair for a mismatch.
set_source_files_properties(PatternEditorViewTest.cpp PROPERTIES
  COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
