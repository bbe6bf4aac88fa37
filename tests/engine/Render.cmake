morvandelisk_test(NAME engine_render_tests LABELS unit SOURCES RenderTest.cpp LIBS morvandelisk_engine)
