# The client's Windows layer under Wine, in the launcher tests' Wine session
# (server-launcher/tests/windows/windows_tests.cmake makes it).
add_executable(velmora_stand_in_browser ${CMAKE_CURRENT_LIST_DIR}/stand_in_browser.cpp)
target_link_libraries(velmora_stand_in_browser PRIVATE shell32)

add_executable(velmora_client_windows_tests ${CMAKE_CURRENT_LIST_DIR}/client_windows_test.cpp)
target_compile_options(velmora_client_windows_tests PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_client_windows_tests PRIVATE velmora_client_win velmora_gtest_win)
add_dependencies(velmora_client_windows_tests velmora_stand_in_browser)
target_include_directories(velmora_stand_in_browser PRIVATE ${VELMORA_WINE_TEST_SUPPORT})
target_include_directories(velmora_client_windows_tests PRIVATE ${VELMORA_WINE_TEST_SUPPORT})

add_test(NAME client_windows_tests
  COMMAND ${VELMORA_WINE_SESSION} run ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora_client_windows_tests>)
set_tests_properties(client_windows_tests PROPERTIES
  FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 600)

# The character properties and case mappings of common/, as the Windows
# programs link them (ICU built for Windows): the Linux table of cases, run under Wine.
add_executable(velmora_common_unicode_tests_win ${CMAKE_SOURCE_DIR}/common/tests/unicode_test.cpp)
target_compile_options(velmora_common_unicode_tests_win PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_common_unicode_tests_win PRIVATE velmora_common_client_win velmora_gtest_win)
add_test(NAME common_unicode_windows
  COMMAND ${VELMORA_WINE_SESSION} run ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora_common_unicode_tests_win>)
set_tests_properties(common_unicode_windows PROPERTIES FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 300)
