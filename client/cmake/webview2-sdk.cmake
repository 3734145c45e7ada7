# The WebView2 SDK from .deps/ (scripts/install-deps fetches the version
# pinned in client/webview2-sdk.lock): velmora_webview2, the headers, and
# VELMORA_WEBVIEW2_LOADER_DLL, the x64 loader shipped beside velmora.exe.
file(STRINGS ${CMAKE_SOURCE_DIR}/client/webview2-sdk.lock VELMORA_WEBVIEW2_PIN REGEX "^version ")
string(REPLACE "version " "" VELMORA_WEBVIEW2_VERSION "${VELMORA_WEBVIEW2_PIN}")
set(VELMORA_WEBVIEW2_DIR ${CMAKE_SOURCE_DIR}/.deps/nuget/microsoft.web.webview2/${VELMORA_WEBVIEW2_VERSION}/build/native
  CACHE PATH "The WebView2 SDK's native folder (scripts/install-deps fetches it)")
foreach(file include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll)
  if(NOT EXISTS ${VELMORA_WEBVIEW2_DIR}/${file})
    message(FATAL_ERROR "${file} of the WebView2 SDK ${VELMORA_WEBVIEW2_VERSION} is missing in ${VELMORA_WEBVIEW2_DIR}: run scripts/install-deps")
  endif()
endforeach()
set(VELMORA_WEBVIEW2_LOADER_DLL ${VELMORA_WEBVIEW2_DIR}/x64/WebView2Loader.dll)

# WebView2.h names <EventToken.h> as Windows' own headers spell it; MinGW's
# is eventtoken.h and the cross build's file system tells case.
set(VELMORA_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2-shim)
file(MAKE_DIRECTORY ${VELMORA_WEBVIEW2_SHIM})
file(WRITE ${VELMORA_WEBVIEW2_SHIM}/EventToken.h "#pragma once\n#include <eventtoken.h>\n")

add_library(velmora_webview2 INTERFACE)
target_include_directories(velmora_webview2 SYSTEM INTERFACE ${VELMORA_WEBVIEW2_DIR}/include ${VELMORA_WEBVIEW2_SHIM})
target_link_libraries(velmora_webview2 INTERFACE ole32 oleaut32 uuid)
