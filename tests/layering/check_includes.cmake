# The include allow-list of the layers, run as a CTest test:
#   cmake -DSOURCE_DIR=<repo> -P check_includes.cmake
#
#   base      → nothing of the project but base
#   platform  → base, platform
#   core      → base, platform's public headers (never posix/ or windows/), core folders at or
#               below its own: state < servers < backend, tunnel < account < home
#               (backend and tunnel are side by side and never include each other)
#   ui        → core, base, ui
#   app       → anything
#   tools     → engine, account server and sing-box stand-in: base and platform's public headers
#               (the engine also the account server); gallery and benchmarks: anything
#   tests     → core and e2e tests and the test support never include ui, except the journey
#               (tests/e2e/journey/, tests/e2e/test_journey*.cpp), which drives the real window
# Base, platform and core also never include Qt Widgets or Qt Gui.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(core_below_state "")
set(core_below_servers "state")
set(core_below_backend "state;servers")
set(core_below_tunnel "state;servers")
set(core_below_account "state;servers;backend;tunnel")
set(core_below_home "state;servers;backend;tunnel;account")

# Qt Gui and Widgets classes that core code must not reach for.
set(gui_classes QWidget QApplication QGuiApplication QPainter QImage QImageReader QPixmap QColor
  QFont QFontMetrics QIcon QDesktopServices QClipboard QScreen QWindow QPalette QPen QBrush
  QDialog QLabel QPushButton QLayout QVBoxLayout QHBoxLayout QMainWindow QStyle QAction QKeyEvent
  QMouseEvent QPaintEvent)
list(JOIN gui_classes "|" gui_alternatives)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/quorvia/*.h ${SOURCE_DIR}/quorvia/*.cpp
  ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
  ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cpp
  ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cpp)

set(violations 0)
function(refuse file line why)
  message("${file}: #include \"${line}\": ${why}")
  math(EXPR n "${violations} + 1")
  set(violations ${n} PARENT_SCOPE)
endfunction()

foreach(file IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  # The layer of the including file.
  set(layer "")
  set(core_folder "")
  if(file MATCHES "^quorvia/base/")
    set(layer base)
  elseif(file MATCHES "^quorvia/platform/")
    set(layer platform)
  elseif(file MATCHES "^quorvia/core/([a-z_]+)/")
    set(layer core)
    set(core_folder ${CMAKE_MATCH_1})
  elseif(file MATCHES "^quorvia/core/")
    set(layer core_flat)
  elseif(file MATCHES "^quorvia/ui/")
    set(layer ui)
  elseif(file MATCHES "^tools/(engine|account_server|singbox_standin)/")
    set(layer tool)
    set(tool ${CMAKE_MATCH_1})
  elseif(file MATCHES "^tests/e2e/(journey/|test_journey[a-z_]*\\.cpp$)")
    set(layer journey) # the real window end to end: ui is allowed here, and only here in e2e
  elseif(file MATCHES "^tests/(core|e2e|support)/")
    set(layer test)
  endif()
  if(layer STREQUAL "core_flat")
    message("${file}: core sources live in a folder by concern")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()

  foreach(raw IN LISTS lines)
    if(raw MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(sys ${CMAKE_MATCH_1})
      if(layer MATCHES "^(base|platform|core)$")
        if(sys MATCHES "^Qt(Widgets|Gui)/" OR sys MATCHES "^(${gui_alternatives})$")
          refuse(${file} "<${sys}>" "no Qt Gui or Widgets in ${layer}")
        endif()
      endif()
      continue()
    endif()
    if(NOT raw MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(inc ${CMAKE_MATCH_1})
    if(NOT inc MATCHES "^quorvia/")
      if(layer MATCHES "^(base|platform|core)$" AND inc MATCHES "^(${gui_alternatives})$")
        refuse(${file} ${inc} "no Qt Gui or Widgets in ${layer}")
      endif()
      continue()
    endif()
    if(layer STREQUAL "base")
      if(NOT inc MATCHES "^quorvia/base/")
        refuse(${file} ${inc} "base includes nothing above it")
      endif()
    elseif(layer STREQUAL "platform")
      if(NOT inc MATCHES "^quorvia/(base|platform)/")
        refuse(${file} ${inc} "platform includes only base")
      endif()
    elseif(layer STREQUAL "core")
      if(inc MATCHES "^quorvia/base/")
      elseif(inc MATCHES "^quorvia/platform/[^/]+$")
      elseif(inc MATCHES "^quorvia/core/([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT target STREQUAL core_folder)
          if(NOT DEFINED core_below_${core_folder})
            refuse(${file} ${inc} "core/${core_folder} is not a known core folder")
          else()
            list(FIND core_below_${core_folder} ${target} at)
            if(at EQUAL -1)
              refuse(${file} ${inc} "core/${core_folder} may include only lower core folders")
            endif()
          endif()
        endif()
      else()
        refuse(${file} ${inc} "core includes base, platform's public headers and lower core folders")
      endif()
    elseif(layer STREQUAL "ui")
      if(NOT inc MATCHES "^quorvia/(base|core|ui)/")
        refuse(${file} ${inc} "ui includes core, base and ui")
      endif()
    elseif(layer STREQUAL "tool")
      if(inc MATCHES "^quorvia/base/" OR inc MATCHES "^quorvia/platform/[^/]+$")
      else()
        refuse(${file} ${inc} "the ${tool} tool includes base and platform's public headers")
      endif()
    elseif(layer STREQUAL "test")
      if(inc MATCHES "^quorvia/ui/")
        refuse(${file} ${inc} "core and end-to-end tests do not include ui")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(violations GREATER 0)
  message(FATAL_ERROR "layering: ${violations} include(s) outside the allow-list")
endif()
message("layering: ${count} sources, every include within the allow-list")
