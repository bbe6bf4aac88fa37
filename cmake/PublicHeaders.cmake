# morvandelisk_public_headers(LIBRARY <folder> HEADERS <file names...>)
#
# Declares a library's public headers. Everything outside the library's
# folder (other libraries, tools, the executable) includes only these; its
# own tests (tests/<folder>/) and benchmarks (bench/<folder>/) may include
# its internals. tests/<folder>/ registers the check with
# morvandelisk_public_headers_test, which fails on any other include.
function(morvandelisk_public_headers)
  cmake_parse_arguments(P "" "LIBRARY" "HEADERS" ${ARGN})
  set_property(GLOBAL PROPERTY MORVANDELISK_PUBLIC_HEADERS_${P_LIBRARY} ${P_HEADERS})
endfunction()

function(morvandelisk_public_headers_test)
  cmake_parse_arguments(P "" "LIBRARY;NAME" "" ${ARGN})
  get_property(headers GLOBAL PROPERTY MORVANDELISK_PUBLIC_HEADERS_${P_LIBRARY})
  string(REPLACE ";" "," headers "${headers}")
  add_test(NAME ${P_NAME}
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=${P_LIBRARY} -DPUBLIC=${headers}
                   -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckPublicHeaders.cmake)
  set_tests_properties(${P_NAME} PROPERTIES LABELS unit)
endfunction()
