# The real executable in its command-line assemble mode.
if(TARGET morvandelisk)
  morvandelisk_test(NAME assembler_cli_executable_tests LABELS unit
    SOURCES CommandLineExecutableTest.cpp
    LIBS morvandelisk_assembler
    ENVIRONMENT "MORVANDELISK_EXECUTABLE=$<TARGET_FILE:morvandelisk>")
  add_dependencies(assembler_cli_executable_tests morvandelisk)
endif()
