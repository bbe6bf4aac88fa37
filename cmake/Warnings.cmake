# Warnings for our own targets only (third-party headers come in as SYSTEM).
function(morvandelisk_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>)
endfunction()
