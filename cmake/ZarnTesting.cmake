# Helpers shared by the modules' tests, fuzz targets and benchmarks.
include_guard(GLOBAL)

if(ZARN_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# zarn_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program; every test case becomes a CTest test.
function(zarn_add_gtest name)
  if(NOT ZARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "ZARN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zarn_add_fuzzer(<name> SOURCE <file> LIBS <targets...> CORPUS <dir>)
# The target defines LLVMFuzzerTestOneInput. With ZARN_FUZZ and clang it is a
# libFuzzer program; it is always also built with a replay driver that runs
# every file of the corpus as a CTest test, so the corpus guards against
# regressions under the sanitizers.
function(zarn_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(ZARN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
  if(ZARN_TESTS)
    add_executable(${name}_replay ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()

# zarn_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(zarn_add_benchmark name)
  if(NOT ZARN_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
