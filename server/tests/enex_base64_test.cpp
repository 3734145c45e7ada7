// The strict, chunked base64 of ENEX attachments.

#include "enex_import/base64_chunks.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using enex_import::Base64Chunks;

// All chunks joined, or the decoder's error.
struct Decoded {
    bool ok = false;
    std::string text; // the bytes, or the error
    explicit operator bool() const { return ok; }
    std::string const& operator*() const { return text; }
    std::string const& error() const { return text; }
};

Decoded decode(std::string_view text, std::size_t chunk = 65536)
{
    Base64Chunks decoder(text);
    std::string out;
    for (;;) {
        auto next = decoder.next(chunk);
        if (!next)
            return { false, next.error() };
        if (next->empty())
            return { true, out };
        EXPECT_LE(next->size(), chunk);
        out.append(*next);
    }
}

struct DecodeCase {
    std::string text;
    std::optional<std::string> bytes; // nothing: refused
};

TEST(EnexBase64, StrictAlphabetPaddingAndBlanks)
{
    std::vector<DecodeCase> const cases = {
        { "", "" },
        { "QQ==", "A" },
        { "QUI=", "AB" },
        { "QUJD", "ABC" },
        { " Q\tU\nJ\rD\f ", "ABC" },   // the five blanks anywhere
        { "QUJD\nQQ==\n", "ABCA" },
        { "QQ", std::nullopt },        // missing padding
        { "QQ=", std::nullopt },       // incomplete padding
        { "QR==", std::nullopt },      // bits after the last byte
        { "QUJ=", std::nullopt },
        { "Q===", std::nullopt },      // padding too early
        { "QQ==QQ==", std::nullopt },  // data after the padding
        { "QQ===", std::nullopt },
        { "QU-D", std::nullopt },      // URL-safe alphabet is not this one
        { "QUJD\v", std::nullopt },    // vertical tab is no blank here
    };
    for (auto const& c : cases) {
        auto decoded = decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

TEST(EnexBase64, PiecesOfAnySizeGiveTheSameBytes)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 37);
    // Base64 of those bytes, written with line breaks.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
        if (text.size() % 77 == 76)
            text += '\n';
    }
    for (std::size_t chunk : { 3u, 4u, 64u, 65536u }) {
        auto decoded = decode(text, chunk);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, bytes) << chunk;
    }
    EXPECT_TRUE(enex_import::is_blank_base64(" \t\r\n\f"));
    EXPECT_FALSE(enex_import::is_blank_base64(" \v"));
}

} // namespace
} // namespace velmora
