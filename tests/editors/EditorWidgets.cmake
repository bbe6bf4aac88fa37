find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME editors_orderwidget_tests LABELS gui
  SOURCES OrderEditorWidgetTest.cpp
  LIBS morvandelisk_editors_widgets Qt6::Test)
