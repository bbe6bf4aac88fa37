# The built-in pages' links and generated tables, and the Orvel examples
# compiled with the real chain.
if(TARGET morvandelisk_app_core)
  morvandelisk_test(NAME help_pages_tests LABELS unit
    SOURCES HelpPagesTest.cpp
    LIBS morvandelisk_help_pages morvandelisk_help morvandelisk_app_core morvandelisk_editors
      morvandelisk_example_instruments_test_support)
endif()
# std::regex's std::function members trip GCC 12's maybe-uninitialized
# inside libstdc++ once the sanitizers inline them.
set_source_files_properties(HelpPagesTest.cpp PROPERTIES
  COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
