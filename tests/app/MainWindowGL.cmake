find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_main_window_gl_tests LABELS gl
  SOURCES MainWindowGLTest.cpp WindowTestApp.cpp ${CMAKE_SOURCE_DIR}/tests/engine/CodeTestSupport.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app Qt6::Test
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0)
