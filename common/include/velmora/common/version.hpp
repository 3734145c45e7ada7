#pragma once
// The product's version, one for the server, the launcher, the desktop client
// and the backups they write: the CMake project's version, which every target
// linking velmora::common receives as VELMORA_PRODUCT_VERSION (a string
// literal, so texts can be joined with it at compile time).

#ifndef VELMORA_PRODUCT_VERSION
#    error "VELMORA_PRODUCT_VERSION comes from the CMake project version: link velmora::common"
#endif

namespace velmora {

inline constexpr char const product_version[] = VELMORA_PRODUCT_VERSION;

} // namespace velmora
