# The server's libraries for the Windows build, as IMPORTED targets named
# velmora_win::<name>. scripts/install-windows-deps builds them from Debian's
# source packages into a folder outside the clone, one subfolder per package
# and version, and writes windows-deps.cmake there naming the folders in use.
# Every library is static: a program needs no DLL beyond Windows' own.
set(VELMORA_WINDOWS_DEPS_DEFAULT "$ENV{VELMORA_WINDOWS_DEPS}")
if(NOT VELMORA_WINDOWS_DEPS_DEFAULT)
  set(VELMORA_WINDOWS_DEPS_DEFAULT "$ENV{HOME}/.cache/velmora/windows-deps")
endif()
set(VELMORA_WINDOWS_DEPS "${VELMORA_WINDOWS_DEPS_DEFAULT}" CACHE PATH
  "Where scripts/install-windows-deps put the Windows builds of the server's libraries")

set(VELMORA_WINDOWS_DEPS_LIST "${VELMORA_WINDOWS_DEPS}/windows-deps.cmake")
if(NOT EXISTS "${VELMORA_WINDOWS_DEPS_LIST}")
  message(FATAL_ERROR
    "The Windows builds of the server's libraries are missing in ${VELMORA_WINDOWS_DEPS}.\n"
    "Run ./scripts/install-windows-deps (scripts/install-deps runs it) first.")
endif()
# Sets VELMORA_WIN_<LIBRARY>_DIR for each library below, and reconfigures when it changes.
include("${VELMORA_WINDOWS_DEPS_LIST}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_WINDOWS_DEPS_LIST}")

# velmora_win_library(<name> <folder variable> <archive, or "" for headers only>
#                     [DEFINES <compile definitions>…] [LINK <libraries>…])
function(velmora_win_library name dir_variable archive)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEFINES;LINK")
  set(dir "${${dir_variable}}")
  if(NOT dir OR NOT EXISTS "${dir}/include")
    message(FATAL_ERROR "velmora_win::${name}: ${dir_variable} names no built library (\"${dir}\"); run ./scripts/install-windows-deps")
  endif()
  if(archive)
    add_library(velmora_win::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(velmora_win::${name} PROPERTIES IMPORTED_LOCATION "${dir}/lib/${archive}")
  else()
    add_library(velmora_win::${name} INTERFACE IMPORTED GLOBAL)
  endif()
  # SYSTEM: their own warnings are not the project's.
  set_target_properties(velmora_win::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${dir}/include"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dir}/include"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()

# OpenSSL 3: Windows' sockets, certificate store and random source.
velmora_win_library(crypto VELMORA_WIN_OPENSSL_DIR libcrypto.a
  LINK ws2_32 crypt32 bcrypt advapi32 user32)
velmora_win_library(ssl VELMORA_WIN_OPENSSL_DIR libssl.a
  LINK velmora_win::crypto)

# ICU's common library (character properties and case mapping: tables
# compiled into the library itself), and of its i18n library only the time
# zones, whose rules are the one item of the data library linked in: no data
# file is read at run time.
velmora_win_library(icuuc VELMORA_WIN_ICU_DIR libicuuc.a
  DEFINES U_STATIC_IMPLEMENTATION
  LINK "${VELMORA_WIN_ICU_DIR}/lib/libicudata.a" advapi32)
velmora_win_library(icui18n VELMORA_WIN_ICU_DIR libicui18n.a
  DEFINES U_STATIC_IMPLEMENTATION
  LINK velmora_win::icuuc)

velmora_win_library(zlib VELMORA_WIN_ZLIB_DIR libz.a)
velmora_win_library(zip VELMORA_WIN_LIBZIP_DIR libzip.a
  DEFINES ZIP_STATIC
  LINK velmora_win::zlib advapi32)
velmora_win_library(argon2 VELMORA_WIN_ARGON2_DIR libargon2.a)
velmora_win_library(gumbo VELMORA_WIN_GUMBO_DIR libgumbo.a)

# Boost as headers (Asio, Beast, System), with Boost.URL compiled once into a small archive.
velmora_win_library(boost VELMORA_WIN_BOOST_DIR ""
  LINK ws2_32 mswsock)
velmora_win_library(boost_url VELMORA_WIN_BOOST_DIR libboost_url.a
  LINK velmora_win::boost)

velmora_win_library(fmt VELMORA_WIN_FMT_DIR libfmt.a)
velmora_win_library(cli11 VELMORA_WIN_CLI11_DIR "")
# date.h alone (no time zone database), as Debian's date::date target sets it up.
velmora_win_library(date VELMORA_WIN_DATE_DIR ""
  DEFINES ONLY_C_LOCALE=1 HAS_STRING_VIEW=1)
velmora_win_library(nlohmann VELMORA_WIN_NLOHMANN_DIR "")
