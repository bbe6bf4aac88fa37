# cmake -DLIBRARY=<folder> -DPUBLIC=<a.h,b.h,...> -DSOURCE_DIR=<tree> -P CheckPublicHeaders.cmake
#
# Fails, listing each offending line, when a file outside <folder>,
# tests/<folder> and bench/<folder> includes a header of <folder> that is
# not one of its public headers.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" public "${PUBLIC}")
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.S")
set(violations "")
foreach(file IN LISTS files)
  if(file MATCHES "^(build|\\.git)/" OR file MATCHES "^${LIBRARY}/" OR file MATCHES "^tests/${LIBRARY}/"
     OR file MATCHES "^bench/${LIBRARY}/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${LIBRARY}/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]${LIBRARY}/([^\">]+)[\">].*$" "\\1" header "${line}")
    if(NOT header IN_LIST public)
      string(APPEND violations "\n  ${file}: ${LIBRARY}/${header}")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Internal headers of ${LIBRARY}/ included from outside it (public: ${PUBLIC}):${violations}")
endif()
message(STATUS "Only public headers of ${LIBRARY}/ are included from outside it")
