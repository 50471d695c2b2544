# Helpers shared by every folder of the tree.

# zelk_library(<name> NAMESPACE_DIR <dir> SOURCES ... [DEPS ...])
# A static library with public headers in include/ and warnings as errors.
function(zelk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  zelk_warnings(${name})
endfunction()

# zelk_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest program registered with CTest (one CTest entry per program, so
# the run stays quick on small machines).
function(zelk_test name)
  if(NOT ZELK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  zelk_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# zelk_fuzzer(<name> SOURCES ... DEPS ... [CORPUS <dir>] [RUNS <n>])
# A libFuzzer target (LLVMFuzzerTestOneInput). Built with clang it is linked
# with -fsanitize=fuzzer: in the fuzz preset over libraries that all carry
# coverage instrumentation, in the clang sanitizer build (dev) over plain ones,
# which proves the harnesses compile and link as the fuzz preset builds them.
# With gcc it is linked with our replay driver, which runs every corpus file
# and then a number of mutated inputs. Either way CTest gives it a short smoke
# run over its seed corpus, which fails when any seed or mutation crashes
# (libFuzzer without -fork stops at the first crash, seeds included; what it
# finds new goes to the build tree, never into the seed corpus).
function(zelk_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 3000)
  endif()
  if(ZELK_LIBFUZZER OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-found)
    file(MAKE_DIRECTORY ${found})
    set(run_args -runs=${A_RUNS} -max_len=65536 -artifact_prefix=${found}/ ${found})
  else()
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_driver.cpp)
    # The driver's own names (its Input among them) stay out of the
    # harness's unity batch, where a harness may use the same ones.
    set_source_files_properties(${PROJECT_SOURCE_DIR}/fuzz/replay_driver.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set(run_args --runs=${A_RUNS})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  zelk_warnings(${name})
  # The libFuzzer build has its smoke runs too, without the other tests: the
  # clang sanitizers catch what the gcc ones may not.
  if(ZELK_BUILD_TESTS OR ZELK_LIBFUZZER)
    if(A_CORPUS)
      set(corpus ${A_CORPUS})
    else()
      set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    endif()
    add_test(NAME fuzz-smoke-${name} COMMAND ${name} ${run_args} ${corpus})
    set_tests_properties(fuzz-smoke-${name} PROPERTIES LABELS fuzz)
  endif()
endfunction()

# zelk_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program; never a test.
function(zelk_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  zelk_warnings(${name})
  # Measured as the programs run it.
  zelk_program_allocator(${name})
endfunction()
