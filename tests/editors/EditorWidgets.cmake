find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME editors_orderwidget_tests LABELS gui
  SOURCES OrderEditorWidgetTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME editors_patterneditorwidget_tests LABELS gui
  SOURCES PatternEditorWidgetTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME editors_patterneditor_gl_tests LABELS gl
  SOURCES PatternEditorGLTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
morvandelisk_test(NAME editors_key_translation_tests LABELS unit
  SOURCES KeyTranslationTest.cpp
  LIBS morvandelisk_editors_widgets)
