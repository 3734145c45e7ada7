#pragma once
// A cursor over the JSON text of a large native call, read in one pass
// without building a tree: strings, objects, arrays and small unsigned
// numbers, and any value skipped whole. Every method answers false at the
// first thing it does not take (the caller then reads the call the ordinary
// way, which words the complaint); what it takes it reads as the strict
// reader would.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // The same string as a view: into the text itself when it holds no
    // escape (a Base64 text never does, so it is never copied), otherwise
    // into `scratch`. Valid until the text or `scratch` changes.
    bool string(std::string_view& out, std::string& scratch);
    // A string with no escape in it, as a view into the text; false for one
    // with an escape.
    bool unescaped_string(std::string_view& out);
    // An array of integers from 0 to 255, appended to `out`: the form the
    // page gives an attachment's bytes in, 20 million numbers for 20 MB,
    // read in one tight loop.
    bool byte_array(std::vector<std::uint8_t>& out);
    // Null, taken.
    bool null();
    // Any one value, checked as the strict reader checks it (syntax, UTF-8,
    // a key given twice in one object, nesting up to max_json_depth), and
    // passed over without keeping anything of it.
    bool skip_value();
    // Where the next token starts, as an offset into the text.
    std::size_t next_token()
    {
        skip_space();
        return m_at;
    }
    // Where the cursor stands: right after the last thing taken.
    std::size_t offset() const { return m_at; }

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
    // `scratch` null: a string with an escape is refused.
    bool string_view_into(std::string_view& out, std::string* scratch);
    bool skip_value(std::size_t depth);
    bool skip_number();
    bool skip_literal(std::string_view word);

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace velmora::text
