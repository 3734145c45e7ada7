#pragma once
// The interface packed into the program: one Brotli-compressed entry per
// file of the interface build, keyed "/" + its path, and the content-security
// hash of its script. The table is generated at build time (client/tools/
// pack_ui.cpp); it does not store unpacked sizes, so entries are unpacked
// on every request.

#include "error/app_error.hpp"

#include "velmora/common/result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::shell {

struct PackedEntry {
    std::string_view path; // "/index.html", "/assets/index-<hash>.js"
    std::span<unsigned char const> brotli;
};

struct PackedFiles {
    std::span<PackedEntry const> entries;
    // "'sha256-<base64>'" of the page's script.
    std::string_view script_hash;
    // Always empty: the page has no inline script.
    std::span<std::string_view const> inline_script_hashes;
};

// The table linked into this program (the interface, or a test's fixture page).
PackedFiles const& packed_interface();

// Unpacks an entry with the streaming decoder; the error (Other) is the decoder's.
Result<std::string, error::AppError> unpack(PackedEntry const& entry);

struct ResolvedEntry {
    PackedEntry const* entry;
    std::string_view mime_type; // of the entry actually served
};

// The request path (as in the URL, still percent-encoded) → the entry served:
// one trailing "/" dropped, percent-decoded (invalid UTF-8 replaced), an empty
// path meaning "index.html", one leading "/" dropped; then tried as is, with
// ".html", with "/index.html", and finally "index.html" itself, so a route of
// the page or a stale script name gets the page skeleton. nullopt only when
// the table has no skeleton either.
std::optional<ResolvedEntry> resolve_packed(PackedFiles const& files, std::string_view request_path);

// "%41" → "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

} // namespace velmora::shell
