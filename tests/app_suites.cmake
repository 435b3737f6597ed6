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
