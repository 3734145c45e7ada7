# The server's Windows tests, run under Wine in the launcher's test session
# (one private Wine prefix and display per run: wine_session, made in
# server-launcher/tests/windows/windows_tests.cmake).
#
# server_windows_file_layer: the server's own tests of the file layer, the
# backup and restore and the start-up recovery, cross-built from the same
# test sources as on Linux, and the ENEX reader's conversion of notes and
# tasks (a task's calendar day in its own time zone needs ICU's zone data,
# which the Windows ICU carries compiled in).
# server_windows_clinic_day: the Linux suite's black-box tests of a clinic
# day, run against velmora-server.exe under Wine (server/tests/windows/
# wine-server) from the Linux side over loopback. They need the Linux build
# (`make build`; `make test` builds it first).
set(VELMORA_SERVER_TESTS_DIR ${CMAKE_SOURCE_DIR}/server/tests)
set(VELMORA_SERVER_WINDOWS_TEST_SOURCES
  os_file_test.cpp stored_files_test.cpp secure_random_test.cpp
  backup_file_test.cpp backup_restore_test.cpp backup_swap_test.cpp)
list(TRANSFORM VELMORA_SERVER_WINDOWS_TEST_SOURCES PREPEND ${VELMORA_SERVER_TESTS_DIR}/)
list(APPEND VELMORA_SERVER_WINDOWS_TEST_SOURCES ${CMAKE_SOURCE_DIR}/enex/tests/enml_to_markdown_test.cpp)
add_executable(velmora_server_windows_tests ${VELMORA_SERVER_WINDOWS_TEST_SOURCES})
target_include_directories(velmora_server_windows_tests PRIVATE ${VELMORA_SERVER_TESTS_DIR} ${CMAKE_SOURCE_DIR}/enex/src
  ${CMAKE_SOURCE_DIR}/common/test_support/include)
target_compile_options(velmora_server_windows_tests PRIVATE ${VELMORA_WARNINGS} -Wno-dangling-else -Wno-mismatched-new-delete)
# The top layer of server/layers.txt: everything the server is made of.
target_link_libraries(velmora_server_windows_tests PRIVATE velmora_server_routes velmora_gtest_win)

add_test(NAME server_windows_file_layer
  COMMAND ${VELMORA_WINE_SESSION} run ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora_server_windows_tests>)

set(VELMORA_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH "The Linux build whose black-box tests run against velmora-server.exe")
set(VELMORA_CLINIC_DAY_TESTS
  AuthBlackBox.CommandLineAdministratorSignsIn
  ReadHttpTest.*
  RealtimeServerTest.ChatIsEchoedDeliveredStoredAndMarkedRead
  # Wine keeps a socket open under a send waiting for room unless it is
  # cancelled first: a client that stops reading must still be ended.
  RealtimeServerTest.AWriteThatMakesNoProgressEndsTheConnectionAfterThirtySeconds
  ImportEnexBlackBox.TheJobMovesThroughItsPhasesAndEndsComplete
  BackupBlackBox.*
  DurabilityBlackBox.*
  ServerShutdownTest.*
  ClinicDay.*)
string(REPLACE ";" ":" velmora_clinic_day_filter "${VELMORA_CLINIC_DAY_TESTS}")
# VELMORA_CLINIC_DAY_FILTER in the environment widens the selection (make test-windows-full).
add_test(NAME server_windows_clinic_day
  COMMAND sh -c "exec \"$0\" --gtest_filter=\"\${VELMORA_CLINIC_DAY_FILTER:-$1}\""
    ${VELMORA_LINUX_BUILD_DIR}/server/velmora_server_tests ${velmora_clinic_day_filter})
# The tests hand a server no VELMORA_ variable of the developer's shell, so
# the wrapper's own settings are written into a script of the build.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/velmora-server-under-wine
  CONTENT "#!/bin/sh\nVELMORA_WINE_RUN_DIR='${VELMORA_WINE_RUN_DIR}' VELMORA_SERVER_EXE='$<TARGET_FILE:velmora-server>' exec '${CMAKE_CURRENT_LIST_DIR}/wine-server' \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set_tests_properties(server_windows_clinic_day PROPERTIES ENVIRONMENT
  "VELMORA_TEST_SERVER_BINARY=${CMAKE_BINARY_DIR}/velmora-server-under-wine")

set_tests_properties(server_windows_file_layer server_windows_clinic_day PROPERTIES
  FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 900)

# The launcher under Wine with the real server beside it; the screenshot of
# its window with the server's log lines is left in the build folder.
add_executable(velmora_post_tray_command ${CMAKE_CURRENT_LIST_DIR}/post_tray_command.cpp)
target_link_options(velmora_post_tray_command PRIVATE -municode)
add_test(NAME server_windows_launcher_runs_server
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/launcher_with_server.sh ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora-server-launcher>
    $<TARGET_FILE:velmora-server> $<TARGET_FILE:velmora_post_tray_command> ${CMAKE_BINARY_DIR}/launcher-with-server-under-wine.png)
set_tests_properties(server_windows_launcher_runs_server PROPERTIES
  FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 600)

# velmora-server.exe needs no DLL beyond Windows' own (objdump's import list).
add_test(NAME server_windows_system_dlls_only
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-imports $<TARGET_FILE:velmora-server>)
