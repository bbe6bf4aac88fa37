morvandelisk_test(NAME assembler_backend_tests LABELS unit
  SOURCES EncoderTest.cpp PassesTest.cpp ImportExportTest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_test(NAME assembler_encoder_oracle_tests LABELS oracle
  SOURCES EncoderOracleTest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_test(NAME assembler_tri_tests LABELS unit
  SOURCES TRIImageTest.cpp
  LIBS morvandelisk_assembler morvandelisk_engine)
morvandelisk_fuzzer(NAME assembler_write_fuzzer
  SOURCES WriteFuzz.cpp
  LIBS morvandelisk_assembler morvandelisk_engine
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/parse)
morvandelisk_test(NAME assembler_coff_tests LABELS oracle
  SOURCES COFFTest.cpp
  LIBS morvandelisk_assembler)
morvandelisk_test(NAME assembler_source_faults_oracle_tests LABELS oracle
  SOURCES SourceFaultsOracleTest.cpp
  LIBS morvandelisk_assembler)
# std::regex's std::function members trip GCC 12's maybe-uninitialized
# inside libstdc++ once the sanitizers inline them; nothing of ours is read
# uninitialised.
set_source_files_properties(EncoderOracleTest.cpp PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
