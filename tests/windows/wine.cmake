# The Windows DLL under Wine, against the Linux library. Registered when
# TOPOSWEEP_WINDOWS_BUILDS names Windows build folders (scripts/build-windows.sh
# makes them, scripts/test.sh passes them); each must hold src/toposweep.dll
# and tests/windows/win_host.exe.
set(TOPOSWEEP_WINDOWS_BUILDS "" CACHE STRING "Windows build folders to test under Wine")
if(TOPOSWEEP_WINDOWS_BUILDS)
  find_program(TOPOSWEEP_WINE wine REQUIRED)
  set(_ts_prefix ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
  set(_ts_script ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh)
  add_test(NAME wine_prefix_init COMMAND ${_ts_script} init ${_ts_prefix})
  add_test(NAME wine_prefix_remove COMMAND ${_ts_script} remove ${_ts_prefix})
  set_tests_properties(wine_prefix_init PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine_prefix_remove PROPERTIES FIXTURES_CLEANUP wine)

  add_executable(windows_tests ${CMAKE_CURRENT_LIST_DIR}/wine_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../intake/fixtures.cpp)
  target_link_libraries(windows_tests PRIVATE toposweep_core GTest::gtest_main)
  target_include_directories(windows_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  string(REPLACE ";" "|" _ts_builds "${TOPOSWEEP_WINDOWS_BUILDS}")
  target_compile_definitions(windows_tests PRIVATE
    TOPOSWEEP_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
    TOPOSWEEP_WINE="${TOPOSWEEP_WINE}"
    TOPOSWEEP_WINE_PREFIX="${_ts_prefix}"
    TOPOSWEEP_WINDOWS_BUILDS="${_ts_builds}"
    TOPOSWEEP_HOST="$<TARGET_FILE:ts_host>"
    TOPOSWEEP_LIBRARY="$<TARGET_FILE:toposweep>"
    TOPOSWEEP_CLI="$<TARGET_FILE:toposweep_cli>")
  add_dependencies(windows_tests ts_host toposweep toposweep_cli)
  gtest_discover_tests(windows_tests DISCOVERY_TIMEOUT 60 PROPERTIES
    FIXTURES_REQUIRED wine TIMEOUT 300)
endif()
