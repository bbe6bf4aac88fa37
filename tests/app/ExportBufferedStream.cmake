morvandelisk_test(NAME app_export_buffered_stream_tests LABELS unit
  SOURCES ExportBufferedStreamTest.cpp
  LIBS morvandelisk_app_core)
