# End-to-end tests run the local account server in their own process.
file(GLOB e2e_server_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_*.cpp)
foreach(src IN LISTS e2e_server_tests)
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "^test_" "" stem ${stem})
  if(TARGET e2e_${stem} AND TARGET account_server)
    target_link_libraries(e2e_${stem} PRIVATE account_server)
  endif()
endforeach()
# The account server test also opens the server's database file directly.
if(TARGET e2e_account_server)
  target_link_libraries(e2e_account_server PRIVATE Qt6::Sql Qt6::Gui) # reads captcha pictures
endif()
# These read the server's captcha and ad pictures back.
if(TARGET e2e_account_server_commerce)
  target_link_libraries(e2e_account_server_commerce PRIVATE Qt6::Gui)
endif()
# The web-page tests need headless Chromium: the setup installs it through the bootstrap when it
# can (never failing), and the test reports "Skipped" with the reason when no browser is there.
if(TARGET e2e_web_pages)
  add_test(NAME browser_setup COMMAND ${CMAKE_SOURCE_DIR}/scripts/bootstrap-browser-for-tests)
  set_tests_properties(browser_setup PROPERTIES FIXTURES_SETUP browser TIMEOUT 900)
  set_tests_properties(e2e_web_pages PROPERTIES FIXTURES_REQUIRED browser SKIP_RETURN_CODE 77)
endif()
# The load test reads the server's database file directly.
if(TARGET e2e_account_server_load)
  target_link_libraries(e2e_account_server_load PRIVATE Qt6::Sql)
endif()
# The free user under a failing server reads what the server charged from its database; it runs
# about a minute and a half of real lease time.
if(TARGET e2e_free_user_under_faults)
  target_link_libraries(e2e_free_user_under_faults PRIVATE Qt6::Sql)
  set_tests_properties(e2e_free_user_under_faults PROPERTIES TIMEOUT 420)
endif()
# The journey: the real window driven through its controls against the local account server, the
# engine and sing-box, once starting in each language. It saves a screenshot of every step under
# the source tree's build/screenshots/journey/.
file(GLOB journey_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/journey/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/journey/*.h)
foreach(lang fa en)
  if(TARGET e2e_journey_${lang})
    target_sources(e2e_journey_${lang} PRIVATE ${journey_sources})
    target_link_libraries(e2e_journey_${lang} PRIVATE quorvia_ui Qt6::Sql)
    target_compile_definitions(e2e_journey_${lang} PRIVATE
      ZENTREL_JOURNEY_SHOTS="${CMAKE_SOURCE_DIR}/build/screenshots/journey")
    set_tests_properties(e2e_journey_${lang} PROPERTIES TIMEOUT 240)
  endif()
endforeach()
