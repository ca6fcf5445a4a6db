# The account screens against the local account server, end to end: it also reads and edits the
# server's database (an older account without a password).
if(TARGET ui_account_signin_server AND TARGET account_server)
  target_link_libraries(ui_account_signin_server PRIVATE account_server Qt6::Sql)
endif()
# Buying Premium in the window against the local account server, run in the test's process.
if(TARGET ui_purchase_local_server AND TARGET account_server)
  target_link_libraries(ui_purchase_local_server PRIVATE account_server)
endif()
