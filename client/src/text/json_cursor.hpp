#pragma once
// A cursor over the JSON text of a large native call, read in one pass
// without building a tree: strings, objects, arrays and small unsigned
// numbers, and nothing else. Every method answers false at the first thing
// it does not take (the caller then reads the call the ordinary way, which
// words the complaint); what it takes it reads as the strict reader would.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::text {

class JsonCursor {
public:
    explicit JsonCursor(std::string_view text)
        : m_text(text)
    {
    }

    // Only white space is left.
    bool at_end();
    // The next token is this punctuation character; it is taken.
    bool take(char expected);
    // A JSON string into `out` (replacing it): valid UTF-8, escapes decoded,
    // a lone surrogate refused.
    bool string(std::string& out);
    // An integer from 0 to 255 written in plain decimal.
    bool byte(std::uint8_t& out);
    // Null, taken.
    bool null();

    // An object's members: `member(key)` reads each value; false for a
    // member it does not take.
    template<class Member>
    bool object(Member&& member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        std::string key;
        do {
            if (!string(key) || !take(':') || !member(key))
                return false;
        } while (take(','));
        return take('}');
    }

    template<class Element>
    bool array(Element&& element)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            if (!element())
                return false;
        } while (take(','));
        return take(']');
    }

private:
    void skip_space();
    bool hex4(char32_t& value);
    bool escape(std::string& out);

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace velmora::text
