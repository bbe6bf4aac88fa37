# morvandelisk_test_code(<target>)
#
# In the sanitizer build, code that only tests is compiled at -O1. Test bodies
# (GoogleTest's assertions, expanded many times over and instrumented by both
# sanitizers) take most of the build's time but little of the run's: the run is
# spent in the code under test, which keeps the build's own level.
# AddressSanitizer asks for -O1 or above, so it checks as much as before.
function(morvandelisk_test_code target)
  if(MORVANDELISK_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# morvandelisk_test(NAME <name> LABELS <labels...> SOURCES <files...>
#                   [LIBS <targets...>] [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value...>])
#
# One GoogleTest executable, registered with CTest as one test. Every test runs
# with the build tree as working directory and XDG_CACHE_HOME pointing into it,
# so they share one sinc table cache (cache/morvandelisk/morvandelisk.sinc) per
# build tree, and knows where shared/ is through MORVANDELISK_SHARED_DIR (tests
# that need it skip when it is absent).
#
# Labels: unit (no window), gui (offscreen Qt), gl (real X display with Mesa's
# software renderer; the test script runs ctest under xvfb-run), oracle (compares
# with a Debian tool or the corpus), perf (benchmarks, never run by CI).
#
# The default time-out is a few times the slowest test program's run on a
# two-core machine in the sanitizer build (about a minute): a test that hangs
# fails within minutes instead of holding CI until its own limit.
# ThreadSanitizer runs the same programs five to fifteen times slower.
if(MORVANDELISK_TSAN)
  set(MORVANDELISK_TEST_TIMEOUT 1500)
else()
  set(MORVANDELISK_TEST_TIMEOUT 300)
endif()

function(morvandelisk_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${MORVANDELISK_TEST_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  morvandelisk_warnings(${T_NAME})
  morvandelisk_test_code(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} morvandelisk_test_support GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set(env "MORVANDELISK_SHARED_DIR=${MORVANDELISK_SHARED_DIR}"
          "MORVANDELISK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "MORVANDELISK_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/cache"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          ${T_ENVIRONMENT})
  if("gui" IN_LIST T_LABELS)
    # A 1920x1200 screen at 96 dpi instead of the plugin's 800x800, so a
    # window can be laid out at the sizes composers use.
    list(APPEND env "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/tests/support/offscreen-screen.json")
  endif()
  if("gl" IN_LIST T_LABELS)
    list(APPEND env "QT_QPA_PLATFORM=xcb" "LIBGL_ALWAYS_SOFTWARE=1")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# morvandelisk_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>] [SEEDS <dirs...>])
#
# A libFuzzer target: the sources define LLVMFuzzerTestOneInput. With
# MORVANDELISK_FUZZ=ON (a clang build tree of its own:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DMORVANDELISK_FUZZ=ON)
# it links -fsanitize=fuzzer and is run by hand. In every other build the same
# entry is linked with a replay driver that feeds it each file of the seed
# folders, as a unit test, so the seeds (and any crash found and committed
# there) stay regression tests.
function(morvandelisk_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(MORVANDELISK_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  else()
    add_executable(${F_NAME}_replay ${F_SOURCES})
    morvandelisk_warnings(${F_NAME}_replay)
    morvandelisk_test_code(${F_NAME}_replay)
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS} morvandelisk_fuzz_replay Threads::Threads)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME}_replay ${F_SEEDS}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${F_NAME}_replay PROPERTIES LABELS unit TIMEOUT ${MORVANDELISK_TEST_TIMEOUT}
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/cache")
  endif()
endfunction()

# tests/<folder>/CMakeLists.txt includes every <topic>.cmake beside it, so
# several units of one folder register their tests without touching one file.
macro(morvandelisk_include_test_parts)
  file(GLOB _parts CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _parts)
  foreach(_part IN LISTS _parts)
    include(${_part})
  endforeach()
endmacro()
