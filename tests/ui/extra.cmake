# The account screens against the local account server, end to end: it also reads and edits the
# server's database (an older account without a password).
if(TARGET ui_account_signin_server AND TARGET account_server)
  target_link_libraries(ui_account_signin_server PRIVATE account_server Qt6::Sql)
endif()
# Buying Premium in the window against the local account server, run in the test's process.
if(TARGET ui_purchase_local_server AND TARGET account_server)
  target_link_libraries(ui_purchase_local_server PRIVATE account_server)
endif()
# The single-instance test starts this small client several times, as separate processes.
if(TARGET ui_single_instance)
  add_executable(single_instance_driver ${CMAKE_CURRENT_SOURCE_DIR}/ui/single_instance_driver.cpp)
  target_link_libraries(single_instance_driver PRIVATE quorvia_ui)
  set_target_properties(single_instance_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(ui_single_instance single_instance_driver)
  target_compile_definitions(ui_single_instance PRIVATE
    SINGLE_INSTANCE_DRIVER="$<TARGET_FILE:single_instance_driver>")
endif()
