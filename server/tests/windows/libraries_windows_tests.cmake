# The server's Windows libraries (cmake/windows-deps.cmake), each called once
# under Wine in the launcher tests' Wine session, and the check that the
# programs need no DLL beyond Windows' own.
add_executable(velmora_libraries_windows_tests ${CMAKE_CURRENT_LIST_DIR}/libraries_windows_test.cpp)
target_compile_options(velmora_libraries_windows_tests PRIVATE ${VELMORA_WARNINGS})
target_include_directories(velmora_libraries_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/common/test_support/include ${CMAKE_SOURCE_DIR}/common/include)
target_link_libraries(velmora_libraries_windows_tests PRIVATE
  velmora_win::ssl velmora_win::crypto velmora_win::icuuc velmora_win::zip velmora_win::zlib velmora_win::argon2
  velmora_win::gumbo velmora_win::boost velmora_win::boost_url velmora_win::fmt velmora_win::cli11 velmora_win::date
  velmora_win::nlohmann velmora_sqlite velmora_gtest_win)

add_test(NAME libraries_windows_tests
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session run ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:velmora_libraries_windows_tests>)
set_tests_properties(libraries_windows_tests PROPERTIES
  FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 600)

# The launcher too: it is copied onto a clinic's machine alone, as the server will be.
add_test(NAME windows_programs_need_only_system_dlls
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-imports
    $<TARGET_FILE:velmora_libraries_windows_tests> $<TARGET_FILE:velmora-server-launcher>)
