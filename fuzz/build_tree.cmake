# Configures (once) and builds the fuzz targets' clang tree:
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DCXX=clang++-14 [-DLAUNCHER=ccache] [-DJOBS=n] -P build_tree.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  set(launcher "")
  if(LAUNCHER)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
      -DCMAKE_CXX_COMPILER=${CXX} -DZENTREL_FUZZ=ON -DZENTREL_TESTS=OFF ${launcher}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "fuzz: configuring ${BINARY_DIR} failed")
  endif()
endif()
if(NOT JOBS)
  set(JOBS 4)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target zentrel_fuzz_targets -j ${JOBS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message("${out}")
  message(FATAL_ERROR "fuzz: building the targets failed")
endif()
