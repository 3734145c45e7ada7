# The Windows desktop client, velmora.exe, and its tests under Wine; included
# by cmake/windows.cmake after the client's platform-free Windows pieces.
# Everything that is not a platform call is the Linux client's own code.
include(${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.cmake)

# ---- libraries Debian builds for Linux only, compiled from its sources
file(GLOB VELMORA_BROTLI_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/.deps/brotli-*)
list(FILTER VELMORA_BROTLI_DIRS EXCLUDE REGEX "\\.(gz|xz|dsc)$")
set(BROTLI_SOURCE_DIR "${VELMORA_BROTLI_DIRS}" CACHE PATH "Brotli's sources (scripts/install-deps fetches them)")
if(NOT EXISTS "${BROTLI_SOURCE_DIR}/c/dec/decode.c")
  message(FATAL_ERROR "Brotli's sources are missing in .deps/: run scripts/install-deps")
endif()
file(GLOB VELMORA_BROTLI_SOURCES ${BROTLI_SOURCE_DIR}/c/common/*.c ${BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(velmora_brotli_win STATIC ${VELMORA_BROTLI_SOURCES})
target_include_directories(velmora_brotli_win SYSTEM PUBLIC ${BROTLI_SOURCE_DIR}/c/include)

# What the client takes of common/, with the same ICU as the Windows server,
# so that character properties and case mapping match the Linux client's.
set(VELMORA_COMMON_SRC ${CMAKE_SOURCE_DIR}/common/src)
add_library(velmora_common_client_win STATIC
  ${VELMORA_COMMON_SRC}/base64.cpp ${VELMORA_COMMON_SRC}/strict_json.cpp ${VELMORA_COMMON_SRC}/json_values.cpp
  ${VELMORA_COMMON_SRC}/log_filter.cpp ${VELMORA_COMMON_SRC}/unicode.cpp ${VELMORA_COMMON_SRC}/exception_text.cpp
  ${VELMORA_COMMON_SRC}/json_text.cpp)
target_compile_definitions(velmora_common_client_win PUBLIC FMT_HEADER_ONLY)
target_link_libraries(velmora_common_client_win PUBLIC velmora_common_win PRIVATE velmora_win::icuuc)

# ---- the client's shared code, built for Windows
set(VELMORA_APP_POLICY_FILE ${CMAKE_SOURCE_DIR}/client/ui/csp/app-policy.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_APP_POLICY_FILE})
file(READ ${VELMORA_APP_POLICY_FILE} VELMORA_APP_POLICY)
string(STRIP "${VELMORA_APP_POLICY}" VELMORA_APP_POLICY)
configure_file(${CMAKE_SOURCE_DIR}/client/cmake/app_policy.cpp.in ${CMAKE_BINARY_DIR}/client_app_policy.cpp @ONLY)

file(GLOB_RECURSE VELMORA_CLIENT_SHARED_WIN_SOURCES CONFIGURE_DEPENDS ${VELMORA_CLIENT_SRC}/*.cpp)
# The backends, the program, and the Linux bodies of what has a Windows one
# (file name ending in _windows, or a folder windows/).
list(FILTER VELMORA_CLIENT_SHARED_WIN_SOURCES EXCLUDE REGEX
  "src/main\\.cpp$|src/backend/|src/platform/main_thread\\.cpp$|src/fs/create_file\\.cpp$|src/upload/upload_http\\.cpp$")
# The desktop launcher's Windows body sits with the backend but is the
# shared code's (the start-up's default launcher).
add_library(velmora_client_shared_win STATIC ${VELMORA_CLIENT_SHARED_WIN_SOURCES} ${CMAKE_BINARY_DIR}/client_app_policy.cpp
  ${VELMORA_CLIENT_SRC}/backend/windows/launcher_windows.cpp)
target_include_directories(velmora_client_shared_win PUBLIC ${VELMORA_CLIENT_SRC})
target_compile_options(velmora_client_shared_win PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_client_shared_win PUBLIC velmora_common_client_win velmora_brotli_win
  shell32 ole32 oleaut32 uuid winhttp bcrypt)

# ---- the packed interface: Vite's build, packed by the packer built for this machine
find_program(VELMORA_NPM npm REQUIRED)
find_program(VELMORA_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(VELMORA_CLIENT_DIR ${CMAKE_SOURCE_DIR}/client)
set(VELMORA_WIN_UI_DIST ${CMAKE_BINARY_DIR}/client-ui/dist)
file(GLOB_RECURSE VELMORA_WIN_UI_INPUTS CONFIGURE_DEPENDS
  ${VELMORA_CLIENT_DIR}/ui/src/*.ts ${VELMORA_CLIENT_DIR}/ui/src/*.tsx ${VELMORA_CLIENT_DIR}/ui/src/*.css
  ${VELMORA_CLIENT_DIR}/ui/public/* ${VELMORA_CLIENT_DIR}/ui/build-support/*.ts)
list(FILTER VELMORA_WIN_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$|/testSupport/")
add_custom_command(
  OUTPUT ${VELMORA_WIN_UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env "VELMORA_UI_OUT_DIR=${VELMORA_WIN_UI_DIST}" ${VELMORA_NPM} run --silent build -- --logLevel warn
  WORKING_DIRECTORY ${VELMORA_CLIENT_DIR}/ui
  DEPENDS ${VELMORA_WIN_UI_INPUTS} ${VELMORA_CLIENT_DIR}/ui/index.html ${VELMORA_CLIENT_DIR}/ui/vite.config.ts ${VELMORA_CLIENT_DIR}/ui/package-lock.json
  COMMENT "Building the interface with Vite"
  VERBATIM)
set(VELMORA_HOST_PACKER ${CMAKE_BINARY_DIR}/host/velmora_pack_ui)
add_custom_command(
  OUTPUT ${VELMORA_HOST_PACKER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${VELMORA_HOST_CXX} -std=c++20 -O2 ${VELMORA_CLIENT_DIR}/tools/pack_ui.cpp -o ${VELMORA_HOST_PACKER} -lbrotlienc -lcrypto
  DEPENDS ${VELMORA_CLIENT_DIR}/tools/pack_ui.cpp
  COMMENT "Building the interface packer for this machine"
  VERBATIM)
set(VELMORA_WIN_PACKED ${CMAKE_BINARY_DIR}/client_packed_ui.cpp)
add_custom_command(
  OUTPUT ${VELMORA_WIN_PACKED}
  COMMAND ${VELMORA_HOST_PACKER} ${VELMORA_WIN_UI_DIST} ${VELMORA_WIN_PACKED}
  DEPENDS ${VELMORA_HOST_PACKER} ${VELMORA_WIN_UI_DIST}/index.html
  COMMENT "Packing the interface"
  VERBATIM)
add_library(velmora_packed_ui_win STATIC ${VELMORA_WIN_PACKED})
target_link_libraries(velmora_packed_ui_win PUBLIC velmora_client_shared_win)

# ---- the WebView2 backend and velmora.exe
file(GLOB VELMORA_CLIENT_WINDOWS_BACKEND CONFIGURE_DEPENDS ${VELMORA_CLIENT_SRC}/backend/windows/*.cpp)
list(FILTER VELMORA_CLIENT_WINDOWS_BACKEND EXCLUDE REGEX "main_windows\\.cpp$|launcher_windows\\.cpp$")
add_library(velmora_client_webview2 STATIC ${VELMORA_CLIENT_WINDOWS_BACKEND})
target_compile_options(velmora_client_webview2 PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_client_webview2 PUBLIC velmora_client_shared_win velmora_webview2 shlwapi user32 gdi32 comdlg32)

configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora.rc.in ${CMAKE_BINARY_DIR}/velmora.rc @ONLY)
add_executable(velmora WIN32 ${VELMORA_CLIENT_SRC}/backend/windows/main_windows.cpp ${CMAKE_BINARY_DIR}/velmora.rc)
target_compile_options(velmora PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora PRIVATE velmora_client_webview2 velmora_packed_ui_win)
# The SDK's loader beside the program: the one DLL it ships with.
add_custom_command(TARGET velmora POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMORA_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:velmora>/WebView2Loader.dll
  VERBATIM)

# The tests join the Wine session the launcher's tests make (cmake/windows.cmake
# sets it up after this file): taken in at the end of the directory.
if(VELMORA_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/client/tests/windows/windows_client_tests.cmake)
endif()

# The client's Windows libraries compile in batches too (see VELMORA_UNITY_BUILD).
if(VELMORA_UNITY_BUILD)
  set_target_properties(velmora_client_win velmora_client_shared_win velmora_client_webview2 PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endif()
