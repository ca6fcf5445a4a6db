# The fuzz smoke of `make test`: when clang with libFuzzer is installed, the test `fuzz_build`
# configures and builds the fuzz targets in their own clang tree (ZENTREL_FUZZ_DIR, build-fuzz/
# beside the sources by default; incremental after the first time), and one test per target then
# runs it for ZENTREL_FUZZ_SECONDS over its seeds and the corpus it grew before. All carry the
# label `fuzz` (`ctest -L fuzz`, or `ctest -LE fuzz` without them).
find_program(ZENTREL_FUZZ_CXX NAMES clang++-14 clang++ DOC "clang with libFuzzer for the fuzz smoke")
set(ZENTREL_FUZZ_DIR ${CMAKE_SOURCE_DIR}/build-fuzz CACHE PATH "Build tree of the fuzz targets")
set(ZENTREL_FUZZ_SECONDS 30 CACHE STRING "Seconds of the fuzz smoke per target")

set(fuzz_runtime "")
if(ZENTREL_FUZZ_CXX)
  execute_process(COMMAND ${ZENTREL_FUZZ_CXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
    OUTPUT_VARIABLE fuzz_runtime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT fuzz_runtime OR NOT IS_ABSOLUTE "${fuzz_runtime}" OR NOT EXISTS "${fuzz_runtime}")
  message(STATUS "Fuzz smoke: off (no clang with libFuzzer; scripts/bootstrap installs it)")
  return()
endif()

cmake_host_system_information(RESULT fuzz_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR fuzz_jobs "(${fuzz_cores} + 1) / 2")
add_test(NAME fuzz_build COMMAND ${CMAKE_COMMAND}
  -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBINARY_DIR=${ZENTREL_FUZZ_DIR} -DCXX=${ZENTREL_FUZZ_CXX}
  -DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER} -DJOBS=${fuzz_jobs}
  -P ${CMAKE_CURRENT_LIST_DIR}/build_tree.cmake)
set_tests_properties(fuzz_build PROPERTIES LABELS fuzz FIXTURES_SETUP zentrel_fuzz_tree TIMEOUT 1800
  PROCESSORS ${fuzz_jobs})

file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/targets/*.cpp)
foreach(src IN LISTS fuzz_target_sources)
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME fuzz_${name} COMMAND ${CMAKE_COMMAND}
    -DTARGET=${name} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBINARY_DIR=${ZENTREL_FUZZ_DIR}
    -DSECONDS=${ZENTREL_FUZZ_SECONDS} -P ${CMAKE_CURRENT_LIST_DIR}/run_target.cmake)
  math(EXPR fuzz_timeout "${ZENTREL_FUZZ_SECONDS} * 3 + 60")
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED zentrel_fuzz_tree
    TIMEOUT ${fuzz_timeout})
endforeach()
