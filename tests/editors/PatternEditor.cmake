morvandelisk_test(NAME editors_patterneditor_view_tests LABELS unit
  SOURCES PatternEditorViewTest.cpp
  LIBS morvandelisk_editors)
