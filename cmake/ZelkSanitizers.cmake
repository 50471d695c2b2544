if(ZELK_SANITIZE)
  # UBSan's null and alignment checks are left out: at -O0 they put a check
  # and a static record on every member access, which made each object file
  # five times larger and a test's link need over 4 GB. AddressSanitizer
  # still reports a null dereference, with its stack; x86-64 does not fault
  # on unaligned access.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignore.txt)
  endif()
endif()
if(ZELK_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELK_LIBFUZZER needs clang (the fuzz preset: scripts/deps --fuzz installs it)")
  endif()
  # Every library and program of a fuzz build carries coverage
  # instrumentation, so that libFuzzer sees the code under test and not only
  # its harness; the harnesses alone link libFuzzer's main (zelk_fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates std::expected on the C++20 concepts feature level, which
  # clang 16 implements but does not advertise.
  set(ZELK_CLANG_LIBSTDCXX_OPTIONS -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
  add_compile_options(${ZELK_CLANG_LIBSTDCXX_OPTIONS})
  # Asio recognises C++20 coroutines under clang only with libc++; libstdc++
  # 12 has them too.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
