# The Windows desktop client, velmora.exe, and its tests under Wine; included
# by cmake/windows.cmake after the client's platform-free Windows pieces.
include(${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.cmake)
