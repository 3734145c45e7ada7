#pragma once
// See uchar.h: the byte sink and string piece common/src/unicode.cpp hands
// to the case mapping.
#include <cstdint>
#include <string>

enum UErrorCode { U_ZERO_ERROR = 0, U_ILLEGAL_ARGUMENT_ERROR = 1 };
inline bool U_FAILURE(UErrorCode code)
{
    return code > U_ZERO_ERROR;
}

namespace icu {

class StringPiece {
public:
    StringPiece(char const* data, std::int32_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    char const* data() const { return m_data; }
    std::int32_t size() const { return m_size; }

private:
    char const* m_data;
    std::int32_t m_size;
};

template<class Text>
class StringByteSink {
public:
    explicit StringByteSink(Text* text)
        : m_text(text)
    {
    }
    void Append(char const* bytes, std::int32_t n) { m_text->append(bytes, static_cast<std::size_t>(n)); }

private:
    Text* m_text;
};

} // namespace icu
