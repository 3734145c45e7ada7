# The launcher's Windows tests, run under Wine (scripts/wine-session): one
# private Wine prefix and one private X display per test run, made by the
# fixture's setup test and removed by its cleanup test.
# wine_test.hpp and wine_stand_in.hpp, shared with the client's Windows tests.
set(VELMORA_WINE_TEST_SUPPORT ${CMAKE_SOURCE_DIR}/common/test_support/include ${CMAKE_SOURCE_DIR}/common/include)

add_executable(velmora_stand_in_server ${CMAKE_CURRENT_LIST_DIR}/stand_in_server.cpp)
target_link_libraries(velmora_stand_in_server PRIVATE shell32)

add_executable(velmora_launcher_windows_tests ${CMAKE_CURRENT_LIST_DIR}/launcher_windows_test.cpp)
target_compile_options(velmora_launcher_windows_tests PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_launcher_windows_tests PRIVATE velmora_launcher_core_win velmora_gtest_win)
add_dependencies(velmora_launcher_windows_tests velmora-server-launcher velmora_stand_in_server)
target_include_directories(velmora_stand_in_server PRIVATE ${VELMORA_WINE_TEST_SUPPORT})
target_include_directories(velmora_launcher_windows_tests PRIVATE ${VELMORA_WINE_TEST_SUPPORT})

set(VELMORA_WINE_SESSION ${CMAKE_SOURCE_DIR}/scripts/wine-session)
set(VELMORA_WINE_RUN_DIR ${CMAKE_BINARY_DIR}/wine-run)
add_test(NAME wine_session_start COMMAND ${VELMORA_WINE_SESSION} start ${VELMORA_WINE_RUN_DIR})
add_test(NAME wine_session_stop COMMAND ${VELMORA_WINE_SESSION} stop ${VELMORA_WINE_RUN_DIR})
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 300)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)

add_test(NAME launcher_windows_tests
  COMMAND ${VELMORA_WINE_SESSION} run ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora_launcher_windows_tests>)
add_test(NAME launcher_windows_window_screenshot
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/window_screenshot.sh ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora-server-launcher>
    ${CMAKE_BINARY_DIR}/launcher-window-under-wine.png)
# One Wine session: its programs share the prefix's single settings file and mutex.
set_tests_properties(launcher_windows_tests launcher_windows_window_screenshot PROPERTIES
  FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 600)
