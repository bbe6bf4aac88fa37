# morvandelisk_test(NAME <name> LABELS <labels...> SOURCES <files...>
#                   [LIBS <targets...>] [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value...>])
#
# One GoogleTest executable, registered with CTest as one test. Every test runs
# with the build tree as working directory, so they share one sinc table cache
# ("morvandelisk.sinc") per build tree, and knows where shared/ is through
# MORVANDELISK_SHARED_DIR (tests that need it skip when it is absent).
#
# Labels: unit (no window), gui (offscreen Qt), gl (real X display with Mesa's
# software renderer; the test script runs ctest under xvfb-run), oracle (compares
# with a Debian tool or the corpus), perf (benchmarks, never run by CI).
function(morvandelisk_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  morvandelisk_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} morvandelisk_test_support GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set(env "MORVANDELISK_SHARED_DIR=${MORVANDELISK_SHARED_DIR}"
          "MORVANDELISK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "MORVANDELISK_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          ${T_ENVIRONMENT})
  if("gui" IN_LIST T_LABELS)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if("gl" IN_LIST T_LABELS)
    list(APPEND env "QT_QPA_PLATFORM=xcb" "LIBGL_ALWAYS_SOFTWARE=1")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
