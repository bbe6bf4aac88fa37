# Warnings for our own targets only (third-party headers come in as SYSTEM,
# generated tables never call this). A new warning in our code fails the
# build, so it is mended where it appears rather than piling up.
option(MORVANDELISK_WERROR "Treat warnings in the project's own targets as errors" ON)

function(morvandelisk_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>
    $<$<AND:$<COMPILE_LANGUAGE:CXX,C>,$<BOOL:${MORVANDELISK_WERROR}>>:-Werror>)
endfunction()
