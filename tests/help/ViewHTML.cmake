morvandelisk_test(NAME help_view_html_tests LABELS unit
  SOURCES ViewHTMLTest.cpp
  LIBS morvandelisk_help)
