morvandelisk_test(NAME resynthesis_stream_tests LABELS unit
  SOURCES YelkStreamTest.cpp
  LIBS morvandelisk_resynthesis)
