morvandelisk_test(NAME help_builtin_tests LABELS unit
  SOURCES BuiltInHelpTest.cpp
  LIBS morvandelisk_help_pages morvandelisk_help)
target_compile_definitions(help_builtin_tests PRIVATE HELPARCHIVE_PATH="$<TARGET_FILE:helparchive>"
  HELP_GENERATED_DIR="${MORVANDELISK_HELP_GENERATED_DIR}")
add_dependencies(help_builtin_tests helparchive)
find_package(ZLIB REQUIRED)
morvandelisk_test(NAME help_model_tests LABELS unit
  SOURCES HelpModelTest.cpp
  LIBS morvandelisk_help_pages morvandelisk_help ZLIB::ZLIB)
