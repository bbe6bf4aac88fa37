# The built-in pages' links and generated tables, and the Orvel examples
# compiled with the real chain.
if(TARGET morvandelisk_app_core)
  morvandelisk_test(NAME help_pages_tests LABELS unit
    SOURCES HelpPagesTest.cpp
    LIBS morvandelisk_help_pages morvandelisk_help morvandelisk_app_core morvandelisk_editors)
endif()
