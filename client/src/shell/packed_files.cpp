/*
 * Turns a request path into an entry of the packed table and inflates an entry's Brotli bytes.
 * resolve_packed() normalises the path, tries a list of names through find_entry() and returns a
 * pointer into the caller's table with the MIME type. unpack() takes an entry separately, so
 * resolving costs no decompression. Nothing is kept between calls.
 */
#include "shell/packed_files.hpp"

#include "shell/mime_types.hpp"

#include "velmora/common/ascii.hpp"
#include "velmora/common/unicode.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace velmora::shell {

namespace {

PackedEntry const* find_entry(PackedFiles const& files, std::string_view relative_path)
{
    // Keys carry a leading "/", lookups do not.
    for (auto const& entry : files.entries) {
        // The size test comes first: it proves the path has at least one character before front()
        // reads it.
        if (entry.path.size() == relative_path.size() + 1 && entry.path.front() == '/' && entry.path.substr(1) == relative_path)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::string percent_decode(std::string_view text)
{
    return percent_decode_bytes(text, PlusSign::StaysPlus);
}

Result<std::string, error::AppError> unpack(PackedEntry const& entry)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder)
        return error::AppError::other("cannot create the Brotli decoder");
    std::string unpacked;
    std::array<std::uint8_t, 64 * 1024> chunk;
    std::size_t available_in = entry.brotli.size();
    std::uint8_t const* next_in = entry.brotli.data();
    while (true) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        auto const state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is what the decoder left unused, so the difference is what it wrote this
        // round; next_in and available_in carry the input position into the next round.
        unpacked.append(reinterpret_cast<char const*>(chunk.data()), chunk.size() - available_out);
        if (state == BROTLI_DECODER_RESULT_SUCCESS)
            return unpacked;
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // The whole entry was offered from the start, so a wish for more input means its end is
        // missing.
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return error::AppError::other("packed entry " + std::string(entry.path) + " is truncated");
        return error::AppError::other("packed entry " + std::string(entry.path) + ": " + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

std::optional<ResolvedEntry> resolve_packed(PackedFiles const& files, std::string_view request_path)
{
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = lossy_utf8(percent_decode(request_path));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    // "/settings/" tries "settings", "settings.html", "settings/index.html", then "index.html".
    std::string const candidates[] = { path, path + ".html", path + "/index.html", "index.html" };
    for (auto const& candidate : candidates) {
        if (auto const* entry = find_entry(files, candidate))
            return ResolvedEntry { entry, mime_type_for(entry->path) };
    }
    return std::nullopt;
}

} // namespace velmora::shell
