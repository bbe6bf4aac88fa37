# morvandelisk_layer(LIBRARY <folder> [USES <folders...>] HEADERS <headers...>)
#
# Declares one library of the tree by its folder (a folder inside another
# library's folder is a library of its own), the libraries it may include
# from, and its public headers (relative to the folder). What a library may
# use, it may also use through any library it uses; everything else is above
# it or beside it. Code outside the library includes only its public headers;
# its own tests (tests/<folder>/) and benchmarks (bench/<folder>/) may include
# its internals. morvandelisk_layering_test checks the whole tree.
function(morvandelisk_layer)
  cmake_parse_arguments(L "" "LIBRARY" "USES;HEADERS" ${ARGN})
  if(NOT L_LIBRARY OR NOT L_HEADERS)
    message(FATAL_ERROR "morvandelisk_layer: LIBRARY and HEADERS are needed")
  endif()
  set_property(GLOBAL APPEND PROPERTY MORVANDELISK_LAYERS ${L_LIBRARY})
  set_property(GLOBAL PROPERTY MORVANDELISK_LAYER_USES_${L_LIBRARY} ${L_USES})
  set_property(GLOBAL PROPERTY MORVANDELISK_LAYER_HEADERS_${L_LIBRARY} ${L_HEADERS})
endfunction()

# Writes every declaration into one file the check reads; call once, after
# every folder has declared its library.
function(morvandelisk_write_layers file)
  get_property(layers GLOBAL PROPERTY MORVANDELISK_LAYERS)
  set(text "set(LAYERS \"${layers}\")\n")
  foreach(layer IN LISTS layers)
    get_property(uses GLOBAL PROPERTY MORVANDELISK_LAYER_USES_${layer})
    get_property(headers GLOBAL PROPERTY MORVANDELISK_LAYER_HEADERS_${layer})
    string(APPEND text "set(\"USES_${layer}\" \"${uses}\")\nset(\"HEADERS_${layer}\" \"${headers}\")\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
