# Warnings as errors on our own code only (never on third-party headers, which
# are included as system headers).
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-missing-field-initializers>)
endfunction()
