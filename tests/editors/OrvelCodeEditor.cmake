morvandelisk_test(NAME editors_orvelhighlighter_tests LABELS unit
  SOURCES OrvelHighlighterTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_codeeditortext_tests LABELS unit
  SOURCES CodeEditorTextTest.cpp
  LIBS morvandelisk_editors)
morvandelisk_test(NAME editors_textsearch_tests LABELS unit
  SOURCES TextSearchTest.cpp
  LIBS morvandelisk_editors_widgets)
find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME editors_codeeditor_widget_tests LABELS gui
  SOURCES CodeEditorWidgetTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME editors_orvelcompile_tests LABELS unit
  SOURCES OrvelCompileCommandTest.cpp
  LIBS morvandelisk_editors morvandelisk_compiler)
morvandelisk_fuzzer(NAME editors_orveltext_fuzzer
  SOURCES OrvelTextFuzz.cpp
  LIBS morvandelisk_editors morvandelisk_editors_widgets
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/orveltext)
morvandelisk_test(NAME editors_textsearch_dialogs_tests LABELS gui
  SOURCES TextSearchDialogsTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME editors_orvelcompile_chain_tests LABELS unit
  SOURCES OrvelCompileChainTest.cpp
  LIBS morvandelisk_editors)
