# velmora.exe's shell under Wine: the stand-in WebView2 environment (its
# tables generated from the SDK's WebView2.h) and the real loader without a
# runtime. Included by client/cmake/windows-client.cmake.
set(VELMORA_WEBVIEW2_STUBS ${CMAKE_BINARY_DIR}/webview2-stubs/webview2_stubs.hpp)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${VELMORA_WEBVIEW2_STUBS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/webview2_stubs.py ${VELMORA_WEBVIEW2_DIR}/include/WebView2.h ${VELMORA_WEBVIEW2_STUBS}
    ICoreWebView2Environment ICoreWebView2Controller ICoreWebView2_7 ICoreWebView2Settings
    ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2HttpRequestHeaders
    ICoreWebView2WebResourceResponse ICoreWebView2Deferral ICoreWebView2WebMessageReceivedEventArgs
    ICoreWebView2NavigationCompletedEventArgs
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webview2_stubs.py ${VELMORA_WEBVIEW2_DIR}/include/WebView2.h
  COMMENT "Generating the WebView2 stand-in's stub tables"
  VERBATIM)

add_executable(velmora_client_window_tests ${CMAKE_CURRENT_LIST_DIR}/client_window_test.cpp ${VELMORA_WEBVIEW2_STUBS})
target_include_directories(velmora_client_window_tests PRIVATE ${CMAKE_BINARY_DIR}/webview2-stubs ${VELMORA_WINE_TEST_SUPPORT})
target_compile_options(velmora_client_window_tests PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_client_window_tests PRIVATE velmora_client_webview2 velmora_packed_ui_win velmora_gtest_win)

add_executable(velmora_client_runtime_tests ${CMAKE_CURRENT_LIST_DIR}/client_runtime_test.cpp)
target_include_directories(velmora_client_runtime_tests PRIVATE ${VELMORA_WINE_TEST_SUPPORT} ${VELMORA_CLIENT_SRC})
target_compile_options(velmora_client_runtime_tests PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_client_runtime_tests PRIVATE velmora_gtest_win user32)
target_compile_definitions(velmora_client_runtime_tests PRIVATE VELMORA_CLIENT_EXE=L"$<TARGET_FILE_NAME:velmora>")
add_dependencies(velmora_client_runtime_tests velmora)

# One client run per test: each starts the real start-up once.
foreach(name ServesEachPackedFileWithItsHeadersAndRefusesOthers EachCommandReachesTheDispatcherAndItsAnswerComesBack
    TheCloseWaitsForThePagesLastSave TheCloseGivesUpAtItsBound StartsTwiceWithItsDataUnderANonAsciiFolder)
  add_test(NAME client_window_${name}
    COMMAND ${VELMORA_WINE_SESSION} run ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora_client_window_tests> --gtest_filter=WindowShell.${name})
  set_tests_properties(client_window_${name} PROPERTIES FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 300)
endforeach()
add_test(NAME client_runtime_tests
  COMMAND ${VELMORA_WINE_SESSION} run ${VELMORA_WINE_RUN_DIR} $<TARGET_FILE:velmora_client_runtime_tests>)
set_tests_properties(client_runtime_tests PROPERTIES FIXTURES_REQUIRED wine_session RESOURCE_LOCK wine_session TIMEOUT 300)
