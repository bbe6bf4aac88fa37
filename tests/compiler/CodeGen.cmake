set(orvel_test_support OrvelTestSupport.cpp X87DepthCheck.cpp)
# std::regex's std::function members trip GCC 12's maybe-uninitialized
# inside libstdc++ (a false positive the optimiser makes up).
set_source_files_properties(OrvelTestSupport.cpp PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
morvandelisk_test(NAME compiler_codegen_text_tests LABELS unit
  SOURCES CodeTextTest.cpp ${orvel_test_support}
  LIBS morvandelisk_code_test_support morvandelisk_compiler morvandelisk_engine)
morvandelisk_test(NAME compiler_codegen_run_tests LABELS unit
  SOURCES CodeRunTest.cpp ${orvel_test_support}
  LIBS morvandelisk_code_test_support morvandelisk_compiler morvandelisk_engine)
foreach(t compiler_codegen_text_tests compiler_codegen_run_tests)
  target_compile_definitions(${t} PRIVATE ORVEL_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/cases"
    ORVEL_SEEDS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds")
endforeach()
morvandelisk_fuzzer(NAME compiler_codegen_fuzzer
  SOURCES CodeGenFuzzer.cpp X87DepthCheck.cpp
  LIBS morvandelisk_compiler
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds ${CMAKE_CURRENT_SOURCE_DIR}/cases)
