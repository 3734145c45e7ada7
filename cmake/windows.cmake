# The Windows programs, cross-built with MinGW-w64 (cmake/mingw-w64-x86_64.cmake):
# velmora-server-launcher.exe and the tests that run them under Wine. Debian has
# no Windows builds of the libraries they use; header-only ones come from the
# Debian packages, Dear ImGui from its Debian source package (scripts/install-deps),
# the server's libraries from cmake/windows-deps.cmake.
set(VELMORA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The server's libraries (velmora_win::*), built by scripts/install-windows-deps.
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
# SQLite: the same pinned amalgamation as the Linux build (velmora_sqlite).
find_package(Threads REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/sqlite.cmake)

# Only these folders of /usr/include: the rest (glibc's headers) would shadow MinGW's own.
set(VELMORA_DEBIAN_HEADERS ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${VELMORA_DEBIAN_HEADERS})
foreach(folder nlohmann unicode fmt)
  file(CREATE_LINK /usr/include/${folder} ${VELMORA_DEBIAN_HEADERS}/${folder} SYMBOLIC)
endforeach()
file(CREATE_LINK /usr/include/stb/stb_image.h ${VELMORA_DEBIAN_HEADERS}/stb_image.h SYMBOLIC)

file(GLOB VELMORA_IMGUI_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/.deps/imgui-*)
list(FILTER VELMORA_IMGUI_DIRS EXCLUDE REGEX "\\.(xz|dsc)$")
set(IMGUI_SOURCE_DIR "${VELMORA_IMGUI_DIRS}" CACHE PATH "Dear ImGui's sources (scripts/install-deps fetches them)")
if(NOT EXISTS "${IMGUI_SOURCE_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui's sources are missing in .deps/: run scripts/install-deps")
endif()

# Dear ImGui with its Win32 and OpenGL 3 backends (Wine draws OpenGL through the X server).
add_library(velmora_imgui_win STATIC
  ${IMGUI_SOURCE_DIR}/imgui.cpp ${IMGUI_SOURCE_DIR}/imgui_draw.cpp ${IMGUI_SOURCE_DIR}/imgui_tables.cpp ${IMGUI_SOURCE_DIR}/imgui_widgets.cpp
  ${IMGUI_SOURCE_DIR}/backends/imgui_impl_win32.cpp ${IMGUI_SOURCE_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(velmora_imgui_win SYSTEM PUBLIC ${IMGUI_SOURCE_DIR} ${IMGUI_SOURCE_DIR}/backends)
target_link_libraries(velmora_imgui_win PUBLIC opengl32 gdi32 dwmapi imm32)

# Debian's stb is a Linux library; here its PNG decoder is compiled in.
file(WRITE ${CMAKE_BINARY_DIR}/stb_image_png.cpp "#define STB_IMAGE_IMPLEMENTATION\n#define STBI_ONLY_PNG\n#include <stb_image.h>\n")
add_library(velmora_stb_win STATIC ${CMAKE_BINARY_DIR}/stb_image_png.cpp)
target_include_directories(velmora_stb_win SYSTEM PUBLIC ${VELMORA_DEBIAN_HEADERS})

# What the launcher takes of common/: Result/TRY and the UTF-8 checks.
add_library(velmora_common_win STATIC common/src/utf8.cpp common/src/ascii.cpp)
target_include_directories(velmora_common_win PUBLIC common/include)
target_include_directories(velmora_common_win SYSTEM PUBLIC ${VELMORA_DEBIAN_HEADERS})
target_compile_definitions(velmora_common_win PUBLIC VELMORA_PRODUCT_VERSION="${PROJECT_VERSION}")
target_compile_features(velmora_common_win PUBLIC cxx_std_20)

# ---- the launcher
set(VELMORA_LAUNCHER_DIR ${CMAKE_SOURCE_DIR}/server-launcher)
set(VELMORA_LAUNCHER_ICON ${VELMORA_LAUNCHER_DIR}/assets/launcher-icon.png)
set(VELMORA_LAUNCHER_SANS_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(VELMORA_LAUNCHER_MONO_FONT /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
configure_file(${VELMORA_LAUNCHER_DIR}/src/embedded_assets.cpp.in ${CMAKE_BINARY_DIR}/launcher_embedded_assets.cpp @ONLY)

file(GLOB_RECURSE VELMORA_LAUNCHER_WIN_SOURCES CONFIGURE_DEPENDS ${VELMORA_LAUNCHER_DIR}/src/*.cpp)
list(FILTER VELMORA_LAUNCHER_WIN_SOURCES EXCLUDE REGEX "src/main\\.cpp$|_linux\\.cpp$|src/window_loop\\.cpp$")
add_library(velmora_launcher_core_win STATIC ${VELMORA_LAUNCHER_WIN_SOURCES} ${CMAKE_BINARY_DIR}/launcher_embedded_assets.cpp)
target_include_directories(velmora_launcher_core_win PUBLIC ${VELMORA_LAUNCHER_DIR}/src)
target_compile_options(velmora_launcher_core_win PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_launcher_core_win PUBLIC velmora_common_win velmora_imgui_win velmora_stb_win shell32 ole32 user32 iphlpapi ws2_32)

# A GUI program: no console window.
if(VELMORA_UNITY_BUILD)
  set_target_properties(velmora_launcher_core_win PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endif()
add_executable(velmora-server-launcher WIN32 ${VELMORA_LAUNCHER_DIR}/src/main.cpp)
target_link_libraries(velmora-server-launcher PRIVATE velmora_launcher_core_win)

# ---- the client's Windows layer: the browser road, the work files, Explorer and the shell's "open"
set(VELMORA_CLIENT_SRC ${CMAKE_SOURCE_DIR}/client/src)
file(GLOB VELMORA_CLIENT_WIN_SOURCES CONFIGURE_DEPENDS ${VELMORA_CLIENT_SRC}/pdf/windows/*.cpp)
add_library(velmora_client_win STATIC ${VELMORA_CLIENT_WIN_SOURCES}
  ${VELMORA_CLIENT_SRC}/error/app_error.cpp ${VELMORA_CLIENT_SRC}/text/os_error.cpp ${VELMORA_CLIENT_SRC}/text/quoted.cpp
  ${VELMORA_CLIENT_SRC}/pdf/file_urls.cpp ${VELMORA_CLIENT_SRC}/pdf/fallback_browser.cpp ${VELMORA_CLIENT_SRC}/pdf/temp_items.cpp
  ${VELMORA_CLIENT_SRC}/pdf/html_to_pdf.cpp ${VELMORA_CLIENT_SRC}/pdf/native_attempt.cpp ${VELMORA_CLIENT_SRC}/pdf/stage_timer.cpp
  ${VELMORA_CLIENT_SRC}/pdf/window_label.cpp ${VELMORA_CLIENT_SRC}/logging/log.cpp
  ${VELMORA_CLIENT_SRC}/platform/launcher.cpp ${VELMORA_CLIENT_SRC}/backend/windows/launcher_windows.cpp)
target_include_directories(velmora_client_win PUBLIC ${VELMORA_CLIENT_SRC})
# fmt as headers only: Debian's libfmt is a Linux library.
target_compile_definitions(velmora_client_win PUBLIC FMT_HEADER_ONLY)
target_compile_options(velmora_client_win PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_client_win PUBLIC velmora_common_win shell32 ole32)

# ---- the desktop client: velmora.exe on WebView2
include(${CMAKE_SOURCE_DIR}/client/cmake/windows-client.cmake)

# ---- the server
include(${CMAKE_CURRENT_LIST_DIR}/windows-server.cmake)

if(VELMORA_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's googletest sources (/usr/src/googletest).
  set(VELMORA_GTEST_DIR /usr/src/googletest/googletest)
  add_library(velmora_gtest_win STATIC ${VELMORA_GTEST_DIR}/src/gtest-all.cc ${VELMORA_GTEST_DIR}/src/gtest_main.cc)
  target_include_directories(velmora_gtest_win SYSTEM PUBLIC ${VELMORA_GTEST_DIR}/include PRIVATE ${VELMORA_GTEST_DIR})

  include(${VELMORA_LAUNCHER_DIR}/tests/windows/windows_tests.cmake)
  include(${CMAKE_SOURCE_DIR}/client/tests/windows/windows_tests.cmake)
  include(${CMAKE_SOURCE_DIR}/server/tests/windows/windows_tests.cmake)
  include(${CMAKE_SOURCE_DIR}/server/tests/windows/libraries_windows_tests.cmake)
endif()
