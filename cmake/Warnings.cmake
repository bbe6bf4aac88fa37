# Warnings for our own targets only (third-party headers come in as SYSTEM,
# generated tables never call this). The test build (scripts/test.sh, which
# CI runs) turns warnings into errors, so a new one is mended where it
# appears rather than piling up; a user's build with another compiler's
# new diagnostics still builds.
option(MORVANDELISK_WERROR "Treat warnings in the project's own targets as errors" OFF)

function(morvandelisk_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>
    $<$<AND:$<COMPILE_LANGUAGE:CXX,C>,$<BOOL:${MORVANDELISK_WERROR}>>:-Werror>)
endfunction()
