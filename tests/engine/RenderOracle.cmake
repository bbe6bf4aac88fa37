morvandelisk_test(NAME engine_render_oracle_tests LABELS oracle
  SOURCES RenderOracleTest.cpp
  LIBS songprobe_core morvandelisk_engine)
