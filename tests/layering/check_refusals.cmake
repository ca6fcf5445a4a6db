# The include check against a table of holes: each case is a one-file tree that the check must
# refuse with the given reason, and one clean tree that it must accept.
#   cmake -DCHECK=<check_includes.cmake> -DWORK_DIR=<scratch folder> -P check_refusals.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CHECK OR NOT WORK_DIR)
  message(FATAL_ERROR "CHECK and WORK_DIR must be set")
endif()

# name | file | its include line | a piece of the reason the check must give
set(cases
  "dot-dot climb|quorvia/core/home/home_page.cpp|#include \"../../ui/account/login_state.h\"|no . or .. steps"
  "rooted climb|quorvia/core/home/home_page.cpp|#include \"quorvia/core/../ui/account/login_state.h\"|no . or .. steps"
  "unrooted|quorvia/core/home/home_page.cpp|#include \"home_view.h\"|rooted at the repository"
  "comment before a climb|quorvia/core/home/home_page.cpp|#include /* why */ \"../../ui/account/login_state.h\"|no . or .. steps"
  "computed include|quorvia/core/home/home_page.cpp|#include LOGIN_STATE_HEADER|names its file on its own line"
  "digraph directive|quorvia/core/home/home_page.cpp|%:include \"quorvia/ui/theme/theme.h\"|core includes base"
  "angle project include|quorvia/core/home/home_page.cpp|#include <quorvia/ui/home/home_screen.h>|included with quotes"
  "upward in .hpp|quorvia/core/account/lease.hpp|#include \"quorvia/ui/theme/theme.h\"|core includes base"
  "upward in .hh|quorvia/base/clock.hh|#include \"quorvia/core/state/app_store.h\"|base includes nothing"
  "upward in .inl|quorvia/core/state/store.inl|#include \"quorvia/core/home/home_page.h\"|lower core folders"
  "account to shell|quorvia/ui/account/account_dialog.h|#include \"quorvia/ui/shell/main_window.h\"|ui folders below it"
  "overlay to shell|quorvia/ui/overlay/overlay_host.h|#include \"quorvia/ui/shell/main_window.h\"|ui folders below it"
  "home to shell|quorvia/ui/home/proxy_picker.cpp|#include \"quorvia/ui/shell/main_window.h\"|ui folders below it"
  "theme to overlay|quorvia/ui/theme/theme.h|#include \"quorvia/ui/overlay/overlay_host.h\"|ui folders below it"
  "purchase to home|quorvia/ui/purchase/purchase_state.h|#include \"quorvia/ui/home/home_screen.h\"|ui folders below it"
  "unknown ui folder|quorvia/ui/extra/thing.cpp|#include \"quorvia/ui/theme/theme.h\"|not in the ui order"
  "flat ui file|quorvia/ui/thing.cpp|#include \"quorvia/ui/theme/theme.h\"|in a folder by concern"
  "product includes tests|quorvia/ui/home/home_screen.cpp|#include \"tests/support/test_env.h\"|no tools, tests"
  "engine reaches a renderer|tools/engine/main.cpp|#include \"tools/shot_support/server_rig.h\"|only its own folder"
  "core test includes ui|tests/core/test_x.cpp|#include \"quorvia/ui/theme/theme.h\"|do not include ui"
  "widgets in core|quorvia/core/home/home_page.cpp|#include <QWidget>|no Qt Gui or Widgets"
)

function(run_check tree out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${o}${e}" PARENT_SCOPE)
endfunction()

set(failures 0)
set(n 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" cols "${row}")
  list(GET cols 0 name)
  list(GET cols 1 path)
  list(GET cols 2 line)
  list(GET cols 3 reason)
  math(EXPR n "${n} + 1")
  set(tree ${WORK_DIR}/case${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${path} "${line}\n")
  run_check(${tree} rc text)
  if(rc EQUAL 0)
    message("FAIL ${name}: accepted ${path}: ${line}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT text MATCHES "${reason}")
    message("FAIL ${name}: refused, but not for \"${reason}\":\n${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The same kinds of file, within the rules: accepted.
set(tree ${WORK_DIR}/clean)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/quorvia/core/home/home_page.cpp
  "#include \"quorvia/core/account/account_controller.h\" // the account\n#include /* the tick */ <QTimer>\n#include \"home_page.moc\"\n")
file(WRITE ${tree}/quorvia/ui/shell/main_window.cpp "#include \"quorvia/ui/home/home_screen.h\"\n")
file(WRITE ${tree}/quorvia/ui/home/home_screen.cpp "#include \"quorvia/ui/overlay/overlay_host.h\"\n")
file(WRITE ${tree}/tools/engine/main.cpp "#include \"tools/account_server/server.h\"\n")
file(WRITE ${tree}/tests/ui/test_x.cpp "#include \"tests/support/test_env.h\"\n#include \"quorvia/ui/theme/theme.h\"\n")
run_check(${tree} rc text)
if(NOT rc EQUAL 0)
  message("FAIL clean tree refused:\n${text}")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "layering check: ${failures} of ${n} holes or the clean tree misjudged")
endif()
message("layering check: all ${n} holes refused, the clean tree accepted")
