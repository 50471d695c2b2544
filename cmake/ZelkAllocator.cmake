# The programs allocate through mimalloc. Reading a daemon reply or an import
# file makes thousands of small records (a `list` of 2,000 secrets makes some
# 20,000 strings and vectors), and glibc's allocator spent a quarter of the
# reading time taking and giving back their memory; mimalloc takes a fifth of
# the reading time off.
#
# Debian's libmimalloc exports malloc, free and the C++ operators, so linking
# it is enough: it comes before libc in the program's libraries and every
# allocation of the process resolves to it. Sanitizer and fuzz builds keep
# the allocator the sanitizers replace.
if(ZELK_SANITIZE OR ZELK_LIBFUZZER)
  set(ZELK_MIMALLOC_DEFAULT OFF)
else()
  set(ZELK_MIMALLOC_DEFAULT ON)
endif()
option(ZELK_MIMALLOC "Link the programs with mimalloc" ${ZELK_MIMALLOC_DEFAULT})
if(ZELK_MIMALLOC AND (ZELK_SANITIZE OR ZELK_LIBFUZZER))
  message(FATAL_ERROR "ZELK_MIMALLOC cannot be combined with the sanitizers, which bring their own allocator")
endif()
if(ZELK_MIMALLOC)
  find_package(mimalloc 2.0 CONFIG REQUIRED)
endif()

# Links `target` (a program) with the programs' allocator and its settings
# (allocator_options.cpp). The library is kept even where the linker drops
# libraries no symbol is taken from.
set(ZELK_ALLOCATOR_OPTIONS ${CMAKE_CURRENT_LIST_DIR}/allocator_options.cpp)
function(zelk_program_allocator target)
  if(ZELK_MIMALLOC)
    target_sources(${target} PRIVATE ${ZELK_ALLOCATOR_OPTIONS})
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
  endif()
endfunction()
