morvandelisk_test(NAME app_gl_smoke_tests LABELS gl
  SOURCES GLSmokeTest.cpp
  LIBS morvandelisk_app)
