# morvandelisk_layer(LIBRARY <folder> [USES <folders...>] HEADERS <headers...>)
#
# Declares one library of the tree by its folder (a folder inside another
# library's folder is a library of its own), the libraries it may include
# from, and its public headers (relative to the folder). What a library may
# use, it may also use through any library it uses; everything else is above
# it or beside it. Code outside the library includes only its public headers;
# its own tests (tests/<folder>/) and benchmarks (bench/<folder>/) may include
# its internals. A header of the tree is named by its path from the root, in
# quotes (a file of the includer's own folder may be named plainly). A target
# links only the libraries its library may use. The test `layering`
# (cmake/CheckLayering.cmake) checks the whole tree.
function(morvandelisk_layer)
  cmake_parse_arguments(L "" "LIBRARY" "USES;HEADERS" ${ARGN})
  if(NOT L_LIBRARY OR NOT L_HEADERS)
    message(FATAL_ERROR "morvandelisk_layer: LIBRARY and HEADERS are needed")
  endif()
  set_property(GLOBAL APPEND PROPERTY MORVANDELISK_LAYERS ${L_LIBRARY})
  set_property(GLOBAL PROPERTY MORVANDELISK_LAYER_USES_${L_LIBRARY} ${L_USES})
  set_property(GLOBAL PROPERTY MORVANDELISK_LAYER_HEADERS_${L_LIBRARY} ${L_HEADERS})
endfunction()

# Writes every declaration into one file the check reads, with the project's
# targets (every one named morvandelisk or morvandelisk_*): the sources each
# compiles from the tree, the folder declaring it, and the project targets it
# links (PRIVATE, PUBLIC or INTERFACE). Call it deferred to the end of the top
# directory, so every target and every target_link_libraries is in.
function(morvandelisk_write_layers file)
  get_property(layers GLOBAL PROPERTY MORVANDELISK_LAYERS)
  set(text "set(LAYERS \"${layers}\")\n")
  foreach(layer IN LISTS layers)
    get_property(uses GLOBAL PROPERTY MORVANDELISK_LAYER_USES_${layer})
    get_property(headers GLOBAL PROPERTY MORVANDELISK_LAYER_HEADERS_${layer})
    string(APPEND text "set(\"USES_${layer}\" \"${uses}\")\nset(\"HEADERS_${layer}\" \"${headers}\")\n")
  endforeach()

  set(targets "")
  set(folders "${CMAKE_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    get_property(here DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND folders ${below})
    list(APPEND targets ${here})
  endwhile()
  list(FILTER targets INCLUDE REGEX "^morvandelisk(_|$)")
  string(APPEND text "set(TARGETS \"${targets}\")\n")
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      set(sources "")  # an interface library
    endif()
    set(in_tree "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE built)
      file(RELATIVE_PATH source "${CMAKE_SOURCE_DIR}" "${source}")
      if(NOT built AND NOT source MATCHES "^\\.\\./")
        list(APPEND in_tree "${source}")
      endif()
    endforeach()
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${folder}")
    # Every name in the link lists, generator expressions included
    # ($<LINK_ONLY:...> of a static library's private links), that is a
    # project target.
    set(linked "")
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${target} ${property})
      if(items)
        string(REGEX MATCHALL "[A-Za-z0-9_.+-]+" names "${items}")
        foreach(name IN LISTS names)
          if(name IN_LIST targets AND NOT name IN_LIST linked)
            list(APPEND linked ${name})
          endif()
        endforeach()
      endif()
    endforeach()
    string(APPEND text "set(\"TARGET_FOLDER_${target}\" \"${folder}\")\n"
                       "set(\"TARGET_SOURCES_${target}\" \"${in_tree}\")\n"
                       "set(\"TARGET_LINKS_${target}\" \"${linked}\")\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
