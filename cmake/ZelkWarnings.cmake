# Warnings as errors on our own code only (never on third-party headers, which
# are included as system headers).
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    # Aggregates are initialised with their leading members only, the rest
    # taking their default member initialisers: not a fault, for either
    # compiler.
    -Wno-missing-field-initializers
    # g++ 12 reports -Wrestrict falsely for std::string concatenation at -O2
    # (GCC bug 105329); keep it as a warning there.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=restrict>
    # g++ reports -Wmaybe-uninitialized falsely for std::optional members of
    # aggregates once inlined at -O2 and above (GCC bug 80635); the optimised
    # builds keep it as a warning.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-error=maybe-uninitialized>
    # A unity build compiles each source as an included file, where g++
    # takes every type of an anonymous namespace held in a coroutine frame or
    # a template argument for a header's (which would be a fault in a header).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:${CMAKE_UNITY_BUILD}>>:-Wno-subobject-linkage>)
endfunction()
