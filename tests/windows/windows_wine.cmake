# The Windows programs under Wine (label `windows`; docs/windows.md). They run when the cross-built
# Qt and QCoro are cached (`make windows` builds them once) and are reported skipped, with the
# reason, when they are not. windows_build brings build-windows/ up to date first.
set(windows_out ${CMAKE_SOURCE_DIR}/build-windows)
file(GLOB zentrel_qt_mingw $ENV{HOME}/.cache/zentrel/windows/qt-*/lib/cmake/Qt6/Qt6Config.cmake)
if(DEFINED ENV{XDG_CACHE_HOME})
  file(GLOB zentrel_qt_mingw $ENV{XDG_CACHE_HOME}/zentrel/windows/qt-*/lib/cmake/Qt6/Qt6Config.cmake)
endif()
if(NOT zentrel_qt_mingw)
  message(STATUS "The windows tests will be skipped: no cross-built Qt is cached (make windows builds it once)")
endif()
add_test(NAME windows_build COMMAND ${CMAKE_CURRENT_LIST_DIR}/build_for_wine.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(windows_build PROPERTIES LABELS windows SKIP_RETURN_CODE 77 TIMEOUT 2400
  PROCESSORS 4)
foreach(wine_test install connect)
  add_test(NAME windows_wine_${wine_test}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_wine_${wine_test}.sh ${CMAKE_SOURCE_DIR} ${windows_out}
      ${CMAKE_BINARY_DIR}/windows_wine/${wine_test} ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_wine_${wine_test} PROPERTIES LABELS windows SKIP_RETURN_CODE 77
    TIMEOUT 300 PROCESSORS 2 DEPENDS windows_build)
endforeach()
