# cmake -DCHECK=<CheckLayering.cmake> -DFIXTURE=<tree> -P LayeringSelfTest.cmake
#
# The layering check on a small tree with one fault of each kind: it must
# fail, name exactly the faulty lines, and let the sound ones pass.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DLAYERS=${FIXTURE}/layers.cmake -DSOURCE_DIR=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with an upward include:\n${output}")
endif()
foreach(refused IN ITEMS "low/Upward.cpp: high/High.h (low may not use high)"
                         "high/Internal.cpp: low/LowInternal.h" "tests/high/HighTest.cpp: low/LowInternal.h")
  string(FIND "${output}" "${refused}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The check did not name \"${refused}\":\n${output}")
  endif()
endforeach()
foreach(sound IN ITEMS "low/Low.cpp" "high/High.cpp" "high/High.h" "tests/low/LowTest.cpp")
  string(FIND "${output}" "  ${sound}:" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "The check refused the sound file ${sound}:\n${output}")
  endif()
endforeach()
message(STATUS "The check refuses the fixture's three faults and nothing else")
