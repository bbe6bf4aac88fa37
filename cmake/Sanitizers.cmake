if(MORVANDELISK_SANITIZE)
  # Whole build, so that every library the tests link is instrumented. GCC's
  # undefined group leaves out a float converted to an integer that cannot
  # hold it (clang's takes it in): named here, so the tests catch what the
  # fuzz tree does.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(MORVANDELISK_TSAN)
  if(MORVANDELISK_SANITIZE OR MORVANDELISK_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer: use a tree of its own")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(MORVANDELISK_FUZZ)
  # The fuzz tree instruments every library too: without coverage in the
  # code a fuzzer drives, it only ever sees its own entry function.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
