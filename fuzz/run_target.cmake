# Runs one fuzz target for SECONDS over its seeds and the corpus it grew in earlier runs, and
# fails on any crash, leak, time-out or broken property:
#   cmake -DTARGET=<name> -DSOURCE_DIR=... -DBINARY_DIR=<fuzz tree> -DSECONDS=30 -P run_target.cmake
# The log is <fuzz tree>/logs/<name>.log, a crashing input <fuzz tree>/artifacts/<name>/crash-*.
cmake_minimum_required(VERSION 3.25)
set(bin ${BINARY_DIR}/fuzz/fuzz_${TARGET})
set(seeds ${SOURCE_DIR}/fuzz/corpus/${TARGET})
set(grown ${BINARY_DIR}/corpus/${TARGET})
set(artifacts ${BINARY_DIR}/artifacts/${TARGET})
set(log ${BINARY_DIR}/logs/${TARGET}.log)
set(dict ${SOURCE_DIR}/fuzz/dict/${TARGET}.dict)
file(MAKE_DIRECTORY ${grown} ${artifacts} ${BINARY_DIR}/logs)

set(args -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
  -artifact_prefix=${artifacts}/)
if(EXISTS ${dict})
  list(APPEND args -dict=${dict})
endif()
# libFuzzer writes what it finds into the first folder and only reads the others.
list(APPEND args ${grown})
if(IS_DIRECTORY ${seeds})
  list(APPEND args ${seeds})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:allocator_may_return_null=1:quarantine_size_mb=32:malloc_context_size=8
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    LSAN_OPTIONS=suppressions=${SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
    ${bin} ${args}
  RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log})

# Only the first and last progress lines and the statistics: the others quote inputs, whose
# brackets and semicolons CMake lists would mangle.
file(STRINGS ${log} lines REGEX "^#[0-9]+[ \t]+(INITED|DONE) |^stat::")
set(runs "?")
set(speed "?")
set(coverage "?")
set(features "?")
set(corpus "?")
foreach(line IN LISTS lines)
  if(line MATCHES "^stat::number_of_executed_units: ([0-9]+)")
    set(runs ${CMAKE_MATCH_1})
  elseif(line MATCHES "^stat::average_exec_per_sec: +([0-9]+)")
    set(speed ${CMAKE_MATCH_1})
  elseif(line MATCHES "cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)")
    set(coverage ${CMAKE_MATCH_1})
    set(features ${CMAKE_MATCH_2})
    set(corpus ${CMAKE_MATCH_3})
  endif()
endforeach()
set(summary "fuzz_${TARGET}: ${runs} runs in ${SECONDS} s (${speed}/s), coverage ${coverage} edges, ${features} features, corpus ${corpus} inputs")
if(rc EQUAL 0)
  message("${summary}; no crash")
  file(WRITE ${BINARY_DIR}/logs/${TARGET}.summary "${summary}\n")
  return()
endif()
file(READ ${log} text)
string(LENGTH "${text}" length)
if(length GREATER 6000)
  math(EXPR from "${length} - 6000")
  string(SUBSTRING "${text}" ${from} -1 text)
endif()
file(STRINGS ${log} found REGEX "Test unit written to")
message("${text}")
message(FATAL_ERROR "${summary}; FAILED (exit ${rc}); ${found}; whole log: ${log}")
