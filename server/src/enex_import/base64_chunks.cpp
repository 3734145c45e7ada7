/*
 * Decodes base64 four symbols at a time, from one whole text or from pieces passed to feed. next
 * packs six bits per symbol into m_bits, and finish_quad turns a full quad into bytes. Quad state
 * lives in members, so a quad may straddle two pieces. Call next until it returns an empty view
 * before feeding again, and finish after the last piece.
 */
#include "enex_import/base64_chunks.hpp"

#include <fmt/format.h>

#include <array>

namespace velmora::enex_import {

namespace {

constexpr std::array<signed char, 256> symbol_values = [] {
    std::array<signed char, 256> values {};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}();

} // namespace

bool is_base64_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_blank_base64(std::string_view text)
{
    for (char c : text) {
        if (!is_base64_blank(c))
            return false;
    }
    return true;
}

Result<void, std::string> Base64Chunks::finish_quad()
{
    // A padded quad carries 2 (one '=') or 1 (two '=') bytes; the bits
    // beyond them must be zero, so every byte string has one spelling.
    if (m_padding == 0) {
        m_chunk += static_cast<char>(m_bits >> 16);
        m_chunk += static_cast<char>(m_bits >> 8);
        m_chunk += static_cast<char>(m_bits);
    } else if (m_padding == 1) {
        // "TWE=" leaves 0x4D6100 in m_bits: the low byte is zero and "Ma" comes out. "TWF=" leaves
        // 0x4D6140 and is refused.
        if (m_bits & 0xff)
            return std::string("invalid last symbol before padding");
        m_chunk += static_cast<char>(m_bits >> 16);
        m_chunk += static_cast<char>(m_bits >> 8);
        m_closed = true;
    } else {
        if (m_bits & 0xffff)
            return std::string("invalid last symbol before padding");
        m_chunk += static_cast<char>(m_bits >> 16);
        m_closed = true;
    }
    m_bits = 0;
    m_symbols = 0;
    m_padding = 0;
    return {};
}

Result<std::string_view, std::string> Base64Chunks::next(std::size_t max_bytes)
{
    m_chunk.clear();
    // A quad yields up to three bytes, so the loop reads on only with room for three: with
    // max_bytes 8 it stops at 6.
    while (m_pos < m_text.size() && m_chunk.size() + 3 <= max_bytes) {
        std::size_t const offset = m_pos++;
        char const c = m_text[offset];
        if (is_base64_blank(c))
            continue;
        if (c == '=') {
            if (m_closed || m_symbols < 2)
                return fmt::format("invalid padding at offset {}", m_fed_before + offset);
            m_bits <<= 6;
            ++m_padding;
        } else {
            // A byte above 127 may be negative as plain char and would index outside the table
            // without the cast.
            auto value = symbol_values[static_cast<unsigned char>(c)];
            if (value < 0)
                return fmt::format("invalid symbol at offset {}", m_fed_before + offset);
            if (m_closed || m_padding > 0)
                return fmt::format("symbol after padding at offset {}", m_fed_before + offset);
            m_bits = (m_bits << 6) | static_cast<std::uint32_t>(value);
        }
        if (++m_symbols == 4) {
            if (auto done = finish_quad(); !done)
                return std::move(done).error();
        }
    }
    // Fed data may still complete its quad with the next piece, so only a whole text is judged
    // here.
    if (m_whole && m_pos == m_text.size() && m_symbols != 0)
        return std::string(m_padding ? "incomplete padding" : "missing padding");
    return std::string_view(m_chunk);
}

void Base64Chunks::feed(std::string_view piece)
{
    // Must run before m_text is replaced: after pieces of 10 and 5 characters, index 2 of the
    // third is reported as offset 17.
    m_fed_before += m_text.size();
    m_text = piece;
    m_pos = 0;
}

Result<void, std::string> Base64Chunks::finish() const
{
    if (m_symbols != 0)
        return std::string(m_padding ? "incomplete padding" : "missing padding");
    return {};
}

} // namespace velmora::enex_import
