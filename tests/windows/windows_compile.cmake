# windows_compile: the client's sources as a Windows build compiles them, syntax-checked by the
# MinGW-w64 cross-compiler (see compile_check.sh). Each layer's definitions and include folders
# come from its own target, written to a response file per layer: the layer's own include trees
# (quorvia/CMakeLists.txt) as ordinary include folders, so that an include of a higher layer fails
# here as in the Linux build, the third-party ones as system folders. The system include folder is
# left out, since it holds the Linux C library.
set(windows_work ${CMAKE_BINARY_DIR}/windows_compile)
find_path(ZENTREL_NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
foreach(layer base platform core ui app)
  set(target quorvia_${layer})
  if(layer STREQUAL "app")
    set(target zentrel)
  endif()
  set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(all_dirs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(own "$<FILTER:${all_dirs},INCLUDE,^${ZENTREL_INCLUDE_TREES}/>")
  set(dirs "$<FILTER:$<FILTER:${all_dirs},EXCLUDE,^${ZENTREL_INCLUDE_TREES}/>,EXCLUDE,^(/usr/include|/usr/local/include|${CMAKE_SOURCE_DIR})/?$>")
  file(GENERATE OUTPUT ${windows_work}/${layer}.rsp CONTENT
    "$<$<BOOL:${defs}>:'-D$<JOIN:${defs},'\n'-D>'\n>$<$<BOOL:${own}>:'-I$<JOIN:${own},'\n'-I>'\n>$<$<BOOL:${dirs}>:'-isystem$<JOIN:${dirs},'\n'-isystem>'\n>")
endforeach()
add_test(NAME windows_compile
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/compile_check.sh ${CMAKE_SOURCE_DIR} ${windows_work} ${ZENTREL_NLOHMANN_INCLUDE})
# Four compilers at once, counted as four of CTest's slots. The time limit leaves room for
# installing the cross-compiler on a fresh machine.
set_tests_properties(windows_compile PROPERTIES TIMEOUT 900 PROCESSORS 4 ENVIRONMENT ZENTREL_WINDOWS_JOBS=4)
