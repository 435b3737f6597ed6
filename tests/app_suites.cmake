# The app-level suites built for Linux and for the Windows cross build (run under Wine) from the
# same sources; included from tests/ and from tests/windows/.
set(velk_app_tests_dir "${CMAKE_CURRENT_LIST_DIR}")

function(velk_app_suite name)
  list(TRANSFORM ARGN PREPEND "${velk_app_tests_dir}/" OUTPUT_VARIABLE sources)
  velk_test(${name} ${sources})
endfunction()

velk_app_suite(velk_tests
  paths_test.cpp
  shipped_map_test.cpp
  options_test.cpp
  protect_test.cpp
  dispatch_test.cpp
  state_test.cpp
  failure_hook_test.cpp
  worker_pool_test.cpp
  json_read_test.cpp
  map_commands_test.cpp
  structure_commands_test.cpp
)
target_link_libraries(velk_tests PRIVATE velk PkgConfig::SQLITE3)
velk_app_suite(velk_watch_tests
  alerts_test.cpp
  platform_services_test.cpp
  change_watch_test.cpp
  watch_test.cpp
  local_line_test.cpp
)
target_link_libraries(velk_watch_tests PRIVATE velk PkgConfig::SQLITE3)

# Its own process: the chat-log folder search and the data folder are fixed at first use.
velk_app_suite(watch_commands_tests watch_commands_test.cpp)
target_link_libraries(watch_commands_tests PRIVATE velk PkgConfig::SQLITE3)

# The web-service client and server profiles against stand-in servers on 127.0.0.1.
velk_app_suite(services_tests http_client_test.cpp structures_test.cpp fuel_watch_test.cpp overlays_test.cpp
  url_test.cpp browser_test.cpp esi_config_test.cpp identity_test.cpp login_test.cpp)
# The failure-text table names libcurl's own codes.
target_link_libraries(services_tests PRIVATE velk PkgConfig::HTTPLIB PkgConfig::CURL)
