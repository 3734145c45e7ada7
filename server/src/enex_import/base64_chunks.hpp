#pragma once
// Strict base64 for ENEX attachments, decoded in chunks so an attachment is
// never held whole as bytes: the standard alphabet with canonical '='
// padding, where tab, line feed, form feed, carriage return and blank may
// stand anywhere and are passed over (exports break lines every 76
// characters). Missing padding, bits left over after the last whole byte, a
// character outside the alphabet and anything after the padding are refused.
// Error texts name offsets only, never the data.

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::enex_import {

// The characters an ENEX base64 text may carry between its symbols.
bool is_base64_blank(char c);
// True when `text` holds nothing but those characters (or nothing at all).
bool is_blank_base64(std::string_view text);

class Base64Chunks {
public:
    // Decodes `text`, which must outlive the decoder, as the whole data.
    explicit Base64Chunks(std::string_view text)
        : m_text(text)
        , m_whole(true)
    {
    }
    // Decodes data that arrives in pieces: feed() each, then finish().
    Base64Chunks() = default;

    // The next decoded bytes, at most `max_bytes` (at least 3) of them; empty
    // once the text (or the piece fed last) is decoded. The view lasts until
    // the next call.
    Result<std::string_view, std::string> next(std::size_t max_bytes);

    // The next piece of the data, once the one before is decoded; it must
    // outlive its decoding.
    void feed(std::string_view piece);
    // The end of data fed in pieces: refuses a quad left open.
    Result<void, std::string> finish() const;

private:
    Result<void, std::string> finish_quad();

    std::string_view m_text;
    bool m_whole = false;
    std::size_t m_pos = 0;
    std::size_t m_fed_before = 0; // offset of m_text in the whole data
    std::string m_chunk;
    std::uint32_t m_bits = 0;
    int m_symbols = 0; // symbols and padding of the current quad
    int m_padding = 0;
    bool m_closed = false; // a padded quad ended the data
};

} // namespace velmora::enex_import
