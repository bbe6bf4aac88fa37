# cmake -DCHECK=<CheckLayering.cmake> -DFIXTURE=<tree> -P LayeringSelfTest.cmake
#
# The layering check on a small tree with faults of each kind: it must fail
# and name exactly the faulty lines and links, no fewer and no more.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DLAYERS=${FIXTURE}/layers.cmake -DSOURCE_DIR=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with faults:\n${output}")
endif()
set(expected
    # Headers of the tree not named from its root.
    "high/Angled.cpp: <low/Low.h> (write \"low/Low.h\")"
    "high/Dotted.cpp: \"./low/Low.h\" (write \"low/Low.h\")"
    "high/Nested.cpp: \"part/Part.h\" (write \"high/part/Part.h\")"
    "high/Relative.cpp: \"../low/Low.h\" (write \"low/Low.h\")"
    "high/part/Part.cpp: \"../High.h\" (write \"high/High.h\")"
    "low/UpwardRelative.cpp: \"../high/High.h\" (write \"high/High.h\")"
    # Upward, however written.
    "low/Upward.cpp: high/High.h (low may not use high)"
    "low/UpwardRelative.cpp: high/High.h (low may not use high)"
    # Internal headers.
    "high/Internal.cpp: low/LowInternal.h"
    "tests/high/HighTest.cpp: low/LowInternal.h"
    # Links: beside, through an interface library's folder, and a target of
    # two libraries answering for the lower one.
    "side_lib links low_lib (side may not use low)"
    "high_interface links side_lib (high may not use side)"
    "mixed_lib links high_lib (low may not use high)")
# The report's lines of offenders stand indented below their headings.
string(REPLACE ";" "\\;" output_lines "${output}")
string(REPLACE "\n" ";" output_lines "${output_lines}")
set(named "")
foreach(line IN LISTS output_lines)
  if(line MATCHES "^    ([^ ].*)$")
    list(APPEND named "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(missing "${expected}")
list(REMOVE_ITEM missing ${named})
set(extra "${named}")
list(REMOVE_ITEM extra ${expected})
list(LENGTH expected expected_count)
list(LENGTH named named_count)
if(missing OR extra OR NOT expected_count EQUAL named_count)
  list(JOIN missing "\n  " missing)
  list(JOIN extra "\n  " extra)
  message(FATAL_ERROR "The check named other faults than the fixture's ${expected_count}.\n"
                      "Not named:\n  ${missing}\nNamed but sound:\n  ${extra}\nIts report:\n${output}")
endif()
message(STATUS "The check refuses the fixture's ${expected_count} faults and nothing else")
