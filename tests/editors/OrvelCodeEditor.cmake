morvandelisk_test(NAME editors_orvelhighlighter_tests LABELS unit
  SOURCES OrvelHighlighterTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_codeeditortext_tests LABELS unit
  SOURCES CodeEditorTextTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_textsearch_tests LABELS unit
  SOURCES TextSearchTest.cpp
  LIBS morvandelisk_editors_widgets)
