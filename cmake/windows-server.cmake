# velmora-server.exe from the same sources and CMake files as the Linux
# server (common/, enex/, server/): the package names those files link are
# given the Windows builds of cmake/windows-deps.cmake here, and the system
# calls come from the <name>_windows.cpp files beside their POSIX forms.
# name of the Linux build's target = the Windows library that stands in for it.
set(velmora_server_win_libraries
  "Boost::headers=velmora_win::boost" "Boost::url=velmora_win::boost_url"
  "OpenSSL::SSL=velmora_win::ssl" "OpenSSL::Crypto=velmora_win::crypto"
  "nlohmann_json::nlohmann_json=velmora_win::nlohmann" "CLI11::CLI11=velmora_win::cli11"
  "fmt::fmt=velmora_win::fmt" "date::date=velmora_win::date"
  # Of ICU's i18n library the server calls only the time zones (enex/).
  "ICU::uc=velmora_win::icuuc" "ICU::i18n=velmora_win::icui18n"
  "PkgConfig::ARGON2=velmora_win::argon2" "PkgConfig::GUMBO=velmora_win::gumbo" "PkgConfig::LIBZIP=velmora_win::zip")
foreach(pair IN LISTS velmora_server_win_libraries)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 linux_name)
  list(GET pair 1 windows_name)
  add_library(${linux_name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${linux_name} PROPERTIES INTERFACE_LINK_LIBRARIES ${windows_name})
endforeach()

# velmora_sqlite and Threads::Threads come from cmake/windows.cmake.

# The libraries and the program only: the Linux suites' CMake registers
# tests that run Linux programs. The Windows tests are added apart below.
set(velmora_windows_build_tests ${VELMORA_BUILD_TESTS})
set(VELMORA_BUILD_TESTS OFF)
set(VELMORA_WARNINGS_WINDOWS ${VELMORA_WARNINGS})
# g++ 12 reports -Wmismatched-new-delete on Asio's coroutine frame allocator at -O2: a false positive.
set(VELMORA_WARNINGS ${VELMORA_WARNINGS} -Wno-mismatched-new-delete)
add_subdirectory(${CMAKE_SOURCE_DIR}/common ${CMAKE_BINARY_DIR}/common)
add_subdirectory(${CMAKE_SOURCE_DIR}/enex ${CMAKE_BINARY_DIR}/enex)
add_subdirectory(${CMAKE_SOURCE_DIR}/server ${CMAKE_BINARY_DIR}/server)
set(VELMORA_WARNINGS ${VELMORA_WARNINGS_WINDOWS})
set(VELMORA_BUILD_TESTS ${velmora_windows_build_tests})
