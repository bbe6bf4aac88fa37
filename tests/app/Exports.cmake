morvandelisk_test(NAME app_compressed_size_tests LABELS unit
  SOURCES CompressedSizeTest.cpp
  LIBS morvandelisk_app_core)
# The export with code object starts the built tracker's assemble mode.
morvandelisk_test(NAME app_exports_tests LABELS unit
  SOURCES ExportsTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core
  ENVIRONMENT "MORVANDELISK_TRACKER=$<TARGET_FILE:morvandelisk>")
add_dependencies(app_exports_tests morvandelisk)
find_package(Qt6 REQUIRED COMPONENTS Test)
morvandelisk_test(NAME app_exports_gui_tests LABELS gui
  SOURCES ExportsGuiTest.cpp
  LIBS morvandelisk_window_test_app morvandelisk_app_test_support morvandelisk_app
  ENVIRONMENT QT_FONT_DPI=96 QT_ENABLE_HIGHDPI_SCALING=0 "MORVANDELISK_TRACKER=$<TARGET_FILE:morvandelisk>")
add_dependencies(app_exports_gui_tests morvandelisk)
morvandelisk_test(NAME app_exports_oracle_tests LABELS oracle
  SOURCES ExportsOracleTest.cpp
  LIBS morvandelisk_app_test_support morvandelisk_app_core
  ENVIRONMENT "MORVANDELISK_TRACKER=$<TARGET_FILE:morvandelisk>")
add_dependencies(app_exports_oracle_tests morvandelisk)
morvandelisk_fuzzer(NAME morvandelisk_compressed_size_fuzzer
  SOURCES CompressedSizeFuzz.cpp
  LIBS morvandelisk_app_core
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/compressed_size)
morvandelisk_fuzzer(NAME morvandelisk_exports_fuzzer
  SOURCES ExportsFuzz.cpp
  LIBS morvandelisk_app_core
  SEEDS ${CMAKE_SOURCE_DIR}/tests/engine/fixtures/modules)
# std::regex's std::function members trip GCC 12's maybe-uninitialized
# inside libstdc++ once the sanitizers inline them; nothing of ours is read
# uninitialised.
set_source_files_properties(ExportsOracleTest.cpp PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
