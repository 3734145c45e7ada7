#include "html_scans.hpp"

#include "velmora/common/unicode.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace velmora::enex::detail {

namespace {

constexpr auto npos = std::string_view::npos;

// Removed with everything up to their end tag (raw-text content).
constexpr std::array<std::string_view, 3> removed_with_content = { "script", "style", "iframe" };
// Removed with their children; their content is ordinary markup.
constexpr std::string_view removed_object = "object";
// A void element: only its tag goes.
constexpr std::string_view removed_void = "embed";
// Browsers read these elements' content as text up to their end tag.
constexpr std::array<std::string_view, 6> raw_text_elements = { "title", "textarea", "xmp", "noembed", "noframes",
    "noscript" };
// Everything after it is text, to the end of the document.
constexpr std::string_view plain_text_element = "plaintext";
// Elements that never have content or an end tag; written self-closing or
// not, they are the same element.
constexpr std::array<std::string_view, 13> void_elements = { "area", "base", "br", "col", "embed", "hr", "img",
    "input", "link", "meta", "source", "track", "wbr" };
// Older elements the HTML parser also closes at once.
constexpr std::array<std::string_view, 7> other_void_elements = { "basefont", "bgsound", "frame", "image", "keygen",
    "menuitem", "param" };
// Kept on the parser's list of formatting elements after another element's
// end closes them, and opened again around the text that follows.
constexpr std::array<std::string_view, 14> formatting_elements = { "a", "b", "big", "code", "em", "font", "i",
    "nobr", "s", "small", "strike", "strong", "tt", "u" };
// Their end clears the formatting elements carried since they opened.
constexpr std::array<std::string_view, 7> markers = { "applet", "caption", "marquee", "object", "td", "th",
    "template" };
// An end tag does not reach an element of its name beyond one of these.
constexpr std::array<std::string_view, 9> scope_boundaries = { "applet", "caption", "html", "table", "td", "th",
    "marquee", "object", "template" };
constexpr std::array<std::string_view, 3> table_sections = { "tbody", "thead", "tfoot" };
constexpr std::array<std::string_view, 2> foreign_roots = { "svg", "math" };
// Where text stand-ins end: what follows keeps its text as written.
constexpr std::array<std::string_view, 3> stand_in_stoppers = { "svg", "math", "frameset" };
// Stand-ins are code points from U+F0000 on (supplementary private use,
// lead byte 0xF3), short of the noncharacters at its end.
constexpr unsigned char stand_in_lead_byte = 0xF3;
constexpr char32_t stand_in_first = 0xF0000;
constexpr std::size_t max_stand_ins = 0xFFFE;
// Shorter runs are not worth the four bytes of a stand-in.
constexpr std::size_t min_stand_in_run = 8;
// More formatting elements carried on than any real note leaves open.
constexpr std::size_t max_carried_formatting = 8;
// After "<!"; compared case-sensitively, as the tokenizer does.
constexpr std::string_view cdata_opening = "[CDATA[";

bool is_html_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

template<std::size_t N>
bool is_one_of(std::string_view name, std::array<std::string_view, N> const& names)
{
    for (auto const candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

struct Attribute {
    std::string_view name;
    std::string_view value_as_written; // with its quotes; empty without a value
    std::string_view value;
};

struct Tag {
    std::size_t begin = 0; // at '<'
    std::size_t end = 0;   // after '>'
    std::string_view raw_name;
    std::string name; // ASCII lower-cased, as browsers compare it
    bool self_closing = false;
    std::vector<Attribute> attributes;
};

// Whether a tag's attributes are listed or only read past: listing them
// costs an allocation per tag.
enum class AttributeList { Keep, Skip };

// Reads a tag whose name starts at `name_start`, through the tag name,
// before/after attribute name, attribute value and self-closing states of
// the HTML tokenizer. Nothing when the text ends inside the tag.
std::optional<Tag> parse_tag(std::string_view html, std::size_t begin, std::size_t name_start,
    AttributeList attribute_list = AttributeList::Keep)
{
    std::size_t const size = html.size();
    std::size_t i = name_start;
    while (i < size && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>')
        ++i;
    Tag tag;
    tag.begin = begin;
    tag.raw_name = html.substr(name_start, i - name_start);
    tag.name = ascii_lower(tag.raw_name);

    while (true) {
        if (i >= size)
            return std::nullopt;
        char const c = html[i];
        if (is_html_space(c)) {
            ++i;
            continue;
        }
        if (c == '/') {
            ++i;
            if (i < size && html[i] == '>') {
                tag.self_closing = true;
                tag.end = i + 1;
                return tag;
            }
            continue; // a stray '/' is passed over
        }
        if (c == '>') {
            tag.end = i + 1;
            return tag;
        }

        // The first character always belongs to the name, even an '='.
        std::size_t const name_begin = i++;
        while (i < size && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=')
            ++i;
        Attribute attribute;
        attribute.name = html.substr(name_begin, i - name_begin);
        while (i < size && is_html_space(html[i]))
            ++i;
        if (i >= size)
            return std::nullopt;
        if (html[i] == '=') {
            ++i;
            while (i < size && is_html_space(html[i]))
                ++i;
            if (i >= size)
                return std::nullopt;
            char const quote = html[i];
            if (quote == '"' || quote == '\'') {
                std::size_t const closing = html.find(quote, i + 1);
                if (closing == npos)
                    return std::nullopt;
                attribute.value = html.substr(i + 1, closing - i - 1);
                attribute.value_as_written = html.substr(i, closing - i + 1);
                i = closing + 1;
            } else if (quote != '>') {
                std::size_t const value_begin = i;
                while (i < size && !is_html_space(html[i]) && html[i] != '>')
                    ++i;
                if (i >= size)
                    return std::nullopt;
                attribute.value = html.substr(value_begin, i - value_begin);
                attribute.value_as_written = attribute.value;
            }
        }
        if (attribute_list == AttributeList::Keep)
            tag.attributes.push_back(attribute);
    }
}

// Where a comment starting at `begin` ("<!--") ends, following the comment
// states of the HTML tokenizer ("<!-->", "--!>" and nested "<!--" included).
std::optional<std::size_t> comment_end(std::string_view html, std::size_t begin)
{
    enum class State { Start, StartDash, Comment, LessThan, LessThanBang, LessThanBangDash, LessThanBangDashDash, EndDash, End, EndBang };
    State state = State::Start;
    std::size_t i = begin + 4;
    while (i < html.size()) {
        char const c = html[i];
        switch (state) {
        case State::Start:
            if (c == '-') {
                state = State::StartDash;
                ++i;
            } else if (c == '>') {
                return i + 1;
            } else {
                state = State::Comment;
            }
            break;
        case State::StartDash:
            if (c == '-') {
                state = State::End;
                ++i;
            } else if (c == '>') {
                return i + 1;
            } else {
                state = State::Comment;
            }
            break;
        case State::Comment:
            if (c == '<')
                state = State::LessThan;
            else if (c == '-')
                state = State::EndDash;
            ++i;
            break;
        case State::LessThan:
            if (c == '!') {
                state = State::LessThanBang;
                ++i;
            } else if (c == '<') {
                ++i;
            } else {
                state = State::Comment;
            }
            break;
        case State::LessThanBang:
            if (c == '-') {
                state = State::LessThanBangDash;
                ++i;
            } else {
                state = State::Comment;
            }
            break;
        case State::LessThanBangDash:
            if (c == '-') {
                state = State::LessThanBangDashDash;
                ++i;
            } else {
                state = State::EndDash;
            }
            break;
        case State::LessThanBangDashDash:
            state = State::End;
            break;
        case State::EndDash:
            if (c == '-') {
                state = State::End;
                ++i;
            } else {
                state = State::Comment;
            }
            break;
        case State::End:
            if (c == '>')
                return i + 1;
            if (c == '!') {
                state = State::EndBang;
                ++i;
            } else if (c == '-') {
                ++i;
            } else {
                state = State::Comment;
            }
            break;
        case State::EndBang:
            if (c == '-') {
                state = State::EndDash;
                ++i;
            } else if (c == '>') {
                return i + 1;
            } else {
                state = State::Comment;
            }
            break;
        }
    }
    return std::nullopt;
}

// The attribute value as a browser would resolve it for a URL, reduced to
// what decides its scheme: character references that can spell ASCII are
// decoded, then white space and control characters (which URL parsing drops
// or ignores) are removed and ASCII letters lower-cased.
std::string scheme_view(std::string_view value)
{
    std::string decoded;
    decoded.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        char const c = value[i];
        if (c != '&') {
            decoded += c;
            ++i;
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == '#') {
            std::size_t j = i + 2;
            bool const hex = j < value.size() && (value[j] == 'x' || value[j] == 'X');
            if (hex)
                ++j;
            std::size_t const digits_begin = j;
            std::uint32_t code_point = 0;
            while (j < value.size()) {
                char const d = value[j];
                int digit;
                if (d >= '0' && d <= '9')
                    digit = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    digit = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    digit = d - 'A' + 10;
                else
                    break;
                if (code_point <= 0x10FFFF)
                    code_point = code_point * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
                ++j;
            }
            if (j > digits_begin) {
                if (j < value.size() && value[j] == ';')
                    ++j;
                // Only ASCII matters for the scheme; anything else stands in
                // as a byte that no scheme letter equals.
                decoded += code_point > 0 && code_point < 0x80 ? static_cast<char>(code_point) : '\x80';
                i = j;
                continue;
            }
        } else {
            static constexpr std::array<std::pair<std::string_view, char>, 3> named = { {
                { "Tab;", '\t' }, { "NewLine;", '\n' }, { "colon;", ':' } } };
            bool matched = false;
            for (auto const& [name, character] : named) {
                if (value.substr(i + 1, name.size()) == name) {
                    decoded += character;
                    i += 1 + name.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        decoded += c;
        ++i;
    }

    std::string reduced;
    reduced.reserve(decoded.size());
    for (char const c : decoded) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            continue;
        reduced += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return reduced;
}

bool is_unwanted_attribute(Attribute const& attribute)
{
    // Some parsers drop a NUL in an attribute name where browsers write
    // U+FFFD; judged without NULs, the name reads the same to both.
    std::string name = ascii_lower(attribute.name);
    std::erase(name, '\0');
    if (name.starts_with("on"))
        return true;
    return scheme_view(attribute.value).find("javascript:") != std::string::npos;
}

// The start tag as written when it keeps all its attributes; otherwise
// written anew from the kept ones.
std::string render_start_tag(std::string_view html, Tag const& tag)
{
    bool removes_any = false;
    for (auto const& attribute : tag.attributes)
        removes_any = removes_any || is_unwanted_attribute(attribute);
    if (!removes_any)
        return std::string(html.substr(tag.begin, tag.end - tag.begin));

    std::string rendered;
    rendered += '<';
    rendered += tag.raw_name;
    for (auto const& attribute : tag.attributes) {
        // An attribute whose name starts with '=' can only follow a value; after
        // a dropped neighbour it would turn into the value of the one before.
        if (is_unwanted_attribute(attribute) || attribute.name.starts_with('='))
            continue;
        rendered += ' ';
        rendered += attribute.name;
        if (!attribute.value_as_written.empty()) {
            rendered += '=';
            rendered += attribute.value_as_written;
        }
    }
    rendered += tag.self_closing ? " />" : ">";
    return rendered;
}

std::string escape_less_than(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        if (c == '<')
            escaped += "&lt;";
        else
            escaped += c;
    }
    return escaped;
}

struct EndTagMatch {
    std::size_t begin; // at "</"
    Tag tag;
};

// The end tag that closes a raw-text element: "</name" (any case) followed by
// white space, '/' or '>', read through its own '>'.
std::optional<EndTagMatch> find_end_tag(std::string_view html, std::size_t from, std::string_view name)
{
    std::size_t search = from;
    while (true) {
        std::size_t const start = html.find("</", search);
        std::size_t const after_name = start == npos ? npos : start + 2 + name.size();
        if (start == npos || after_name >= html.size())
            return std::nullopt;
        char const delimiter = html[after_name];
        if (ascii_lower(html.substr(start + 2, name.size())) == name
            && (is_html_space(delimiter) || delimiter == '/' || delimiter == '>')) {
            auto tag = parse_tag(html, start, start + 2);
            if (!tag)
                return std::nullopt;
            return EndTagMatch { start, std::move(*tag) };
        }
        search = start + 2;
    }
}

// What a markup walker does after a start tag.
enum class AfterTag {
    Markup,  // markup goes on
    RawText, // the element's content is text up to its end tag
    Stop,    // the walk ends here
};

// Walks the HTML as the tokenizer reads it in its data state: visitor.text
// for each stretch of text (a '<' that starts no tag is a stretch of its
// own), visitor.declaration for a CDATA section, document type or bogus
// comment ("<!", "<?", "</" not followed by a letter) with the text after
// its "<!", visitor.end_tag and visitor.start_tag for tags. Comments are
// passed over. A construct cut off by the end of the text hides the rest
// from the tokenizer too, so the walk ends there.
template<typename Visitor>
void walk_markup(std::string_view html, Visitor& visitor)
{
    std::size_t const size = html.size();
    std::size_t i = 0;
    while (i < size) {
        if (html[i] != '<') {
            std::size_t const next = std::min(html.find('<', i), size);
            visitor.text(i, next);
            i = next;
            continue;
        }
        if (i + 1 >= size)
            return;
        char const second = html[i + 1];
        if (second == '!' && html.substr(i + 2, 2) == "--") {
            auto const end = comment_end(html, i);
            if (!end)
                return;
            i = *end;
            continue;
        }
        bool const end_tag = second == '/' && i + 2 < size && is_ascii_alpha(html[i + 2]);
        if (second == '!' || second == '?' || (second == '/' && !end_tag)) {
            auto const close = html.find('>', i + 2);
            if (close == npos)
                return;
            visitor.declaration(i);
            i = close + 1;
            continue;
        }
        if (!end_tag && !is_ascii_alpha(second)) {
            visitor.text(i, i + 1);
            ++i;
            continue;
        }
        auto const tag = parse_tag(html, i, end_tag ? i + 2 : i + 1, AttributeList::Skip);
        if (!tag)
            return;
        i = tag->end;
        if (end_tag) {
            visitor.end_tag(*tag);
            continue;
        }
        AfterTag const after = visitor.start_tag(*tag);
        if (after == AfterTag::Stop)
            return;
        if (after == AfterTag::RawText) {
            auto const end = find_end_tag(html, i, tag->name);
            if (!end)
                return;
            i = end->tag.end;
        }
    }
}

// Copies a text with some stretches of it replaced.
class Splicer {
public:
    explicit Splicer(std::string_view text)
        : m_text(text)
    {
    }

    bool changed() const { return m_changed; }

    // Writes `replacement` for the text from `begin` to `end`.
    void splice(std::size_t begin, std::size_t end, std::string_view replacement)
    {
        if (!m_changed)
            m_out.reserve(m_text.size());
        m_changed = true;
        m_out += m_text.substr(m_copied, begin - m_copied);
        m_out += replacement;
        m_copied = end;
    }

    std::string finish()
    {
        if (!m_changed)
            return std::string(m_text);
        m_out += m_text.substr(m_copied);
        return std::move(m_out);
    }

private:
    std::string_view m_text;
    std::string m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
};

class TableCleaner {
public:
    explicit TableCleaner(std::string_view html)
        : m_html(html)
    {
        m_out.reserve(html.size());
    }

    std::string run()
    {
        std::size_t const size = m_html.size();
        std::size_t i = 0;
        while (i < size) {
            if (m_html[i] != '<') {
                std::size_t const next = std::min(m_html.find('<', i), size);
                emit(m_html.substr(i, next - i));
                i = next;
                continue;
            }
            if (i + 1 >= size) {
                emit("&lt;");
                ++i;
                continue;
            }
            char const second = m_html[i + 1];
            if (second == '!') {
                if (m_html.substr(i + 2, 2) == "--") {
                    auto const end = comment_end(m_html, i);
                    if (!end)
                        break; // an unclosed comment would hide what follows the table
                    emit(m_html.substr(i, *end - i));
                    i = *end;
                    continue;
                }
                // Document types, CDATA sections and bogus comments are invisible
                // in a table; dropping them spares knowing where a browser ends them.
                auto const close = m_html.find('>', i + 2);
                if (close == npos)
                    break;
                i = close + 1;
                continue;
            }
            if (second == '?') {
                auto const close = m_html.find('>', i + 1);
                if (close == npos)
                    break;
                i = close + 1;
                continue;
            }
            if (second == '/') {
                if (i + 2 >= size) {
                    emit("&lt;/");
                    i += 2;
                    continue;
                }
                char const third = m_html[i + 2];
                if (is_ascii_alpha(third)) {
                    auto tag = parse_tag(m_html, i, i + 2);
                    if (!tag)
                        break;
                    on_end_tag(*tag);
                    i = tag->end;
                    continue;
                }
                // "</>" is ignored by browsers, "</1...>" is a bogus comment.
                auto const close = m_html.find('>', i + 2);
                if (close == npos)
                    break;
                i = close + 1;
                continue;
            }
            if (is_ascii_alpha(second)) {
                auto tag = parse_tag(m_html, i, i + 1);
                if (!tag)
                    break; // a tag cut off at the end would swallow what follows
                i = on_start_tag(*tag);
                continue;
            }
            emit("&lt;");
            ++i;
        }
        return std::move(m_out);
    }

private:
    void emit(std::string_view text)
    {
        if (m_dropped_objects == 0)
            m_out += text;
    }

    // find_end_tag, remembering where a search failed: a table full of
    // unclosed raw-text elements would otherwise be searched to its end again
    // and again.
    std::optional<EndTagMatch> end_tag_after(std::size_t from, std::string const& name)
    {
        if (auto const failed = m_failed_end_searches.find(name);
            failed != m_failed_end_searches.end() && failed->second <= from)
            return std::nullopt; // already known to be missing from here on
        auto found = find_end_tag(m_html, from, name);
        if (!found)
            m_failed_end_searches[name] = from;
        return found;
    }

    std::size_t on_start_tag(Tag const& tag)
    {
        if (is_one_of(tag.name, removed_with_content)) {
            auto const end = end_tag_after(tag.end, tag.name);
            return end ? end->tag.end : m_html.size();
        }
        if (tag.name == removed_object) {
            ++m_dropped_objects;
            return tag.end;
        }
        if (tag.name == removed_void)
            return tag.end;
        if (is_one_of(tag.name, raw_text_elements)) {
            auto const end = end_tag_after(tag.end, tag.name);
            if (!end)
                return tag.end; // without its end tag the element would run on past the table
            emit(render_start_tag(m_html, tag));
            emit(escape_less_than(m_html.substr(tag.end, end->begin - tag.end)));
            emit("</" + std::string(end->tag.raw_name) + ">");
            return end->tag.end;
        }
        if (tag.name == plain_text_element) {
            emit(render_start_tag(m_html, tag));
            emit(escape_less_than(m_html.substr(tag.end)));
            return m_html.size();
        }
        emit(render_start_tag(m_html, tag));
        return tag.end;
    }

    void on_end_tag(Tag const& tag)
    {
        if (tag.name == removed_object) {
            if (m_dropped_objects > 0)
                --m_dropped_objects;
            return;
        }
        if (tag.name == removed_void || is_one_of(tag.name, removed_with_content))
            return;
        // Browsers ignore attributes on end tags; writing none leaves no doubt.
        emit("</" + std::string(tag.raw_name) + ">");
    }

    std::string_view m_html;
    std::string m_out;
    std::size_t m_dropped_objects = 0;
    std::map<std::string, std::size_t> m_failed_end_searches;
};

// The stack of open elements as an HTML parser would build it, told only by
// the tags: an estimate that may run deeper than the parser's tree (it knows
// few of the parser's implicit closes) but never shallower, so that keeping
// it within a bound keeps the parser's tree within it too.
class ParserInputGuard {
public:
    ParserInputGuard(std::string_view html, std::size_t max_depth)
        : m_html(html)
        , m_max_depth(max_depth)
        , m_out(html)
    {
    }

    std::string run()
    {
        walk_markup(m_html, *this);
        return m_out.finish();
    }

    void text(std::size_t, std::size_t) { }

    void declaration(std::size_t begin)
    {
        // A CDATA section is text only inside SVG or MathML, which the
        // converter leaves out whole; elsewhere it is a bogus comment
        // already. gumbo 0.10.1 fails an assertion (and aborts the
        // process) on one inside a table's SVG title: inside foreign
        // content it becomes a bogus comment too.
        if (m_foreign_open > 0 && m_html.substr(begin + 2, cdata_opening.size()) == cdata_opening)
            m_out.splice(begin + 2, begin + 2, "-");
    }

    void end_tag(Tag const& tag)
    {
        if (!on_end_tag(tag))
            m_out.splice(tag.begin, tag.end, {});
    }

    AfterTag start_tag(Tag const& tag)
    {
        if (!on_start_tag(tag)) {
            // Beyond the bound even raw text and void elements lose their
            // tags: what a cut-out script or title held is read as text
            // and markup like any other.
            m_out.splice(tag.begin, tag.end, {});
            return AfterTag::Markup;
        }
        if (!is_raw_text(tag.name))
            return AfterTag::Markup;
        return tag.name == plain_text_element ? AfterTag::Stop : AfterTag::RawText;
    }

private:
    struct Open {
        std::string name;
        bool kept;
        std::size_t carried_mark; // how many formatting elements were carried when it opened
        std::size_t tag_index = 0; // a formatting element's tag in m_formatting_tags
    };

    std::size_t depth() const { return m_open.size() + m_carried.size(); }

    void push(std::string name, bool kept)
    {
        if (is_one_of(name, foreign_roots))
            ++m_foreign_open;
        m_open.push_back(Open { std::move(name), kept, m_carried.size() });
    }

    void pop()
    {
        if (is_one_of(m_open.back().name, foreign_roots))
            --m_foreign_open;
        m_open.pop_back();
    }

    bool within_bound() const { return depth() < m_max_depth && (m_open.empty() || m_open.back().kept); }

    // Inside SVG or MathML these are ordinary elements, their content markup
    // (and CDATA sections text). Read so even where an HTML element inside
    // would make the parser leave the foreign content: that costs no more
    // than a deeper estimate or an escaped CDATA section.
    bool is_raw_text(std::string_view name) const
    {
        return m_foreign_open == 0
            && (is_one_of(name, removed_with_content) || is_one_of(name, raw_text_elements)
                || name == plain_text_element);
    }

    // Whether the tag is kept. Elements that hold nothing (void, raw text)
    // are not recorded as open.
    bool on_start_tag(Tag const& tag)
    {
        bool const leaf
            = is_one_of(tag.name, void_elements) || is_one_of(tag.name, other_void_elements) || is_raw_text(tag.name);
        if (leaf && within_bound())
            return true;
        if (is_one_of(tag.name, void_elements) || is_one_of(tag.name, other_void_elements))
            return false;
        // A row or cell written straight into a table gets the section (and
        // row) the parser adds around it.
        bool const cell = tag.name == "td" || tag.name == "th";
        if ((tag.name == "tr" || cell) && !m_open.empty() && m_open.back().name == "table")
            push("tbody", within_bound());
        if (cell && !m_open.empty() && is_one_of(m_open.back().name, table_sections))
            push("tr", within_bound());
        bool const kept = within_bound();
        push(tag.name, kept);
        if (kept && is_one_of(tag.name, formatting_elements)) {
            m_open.back().tag_index = m_formatting_tags.size();
            m_formatting_tags.push_back(m_html.substr(tag.begin, tag.end - tag.begin));
        }
        return kept;
    }

    // Whether the end tag is kept: an end tag of an element cut out goes
    // with it.
    bool on_end_tag(Tag const& tag)
    {
        std::string const& name = tag.name;
        bool const formatting = is_one_of(name, formatting_elements);
        std::size_t match = m_open.size();
        bool crosses_other = false;
        while (match > 0) {
            Open const& open = m_open[match - 1];
            if (open.name == name)
                break;
            // The parser ignores an end tag whose element lies beyond one of
            // these; a formatting element's end tag leaves the other elements
            // above it open.
            if (is_one_of(open.name, scope_boundaries))
                return within_bound();
            crosses_other = crosses_other || !is_one_of(open.name, formatting_elements);
            --match;
        }
        // The parser ignores such an end tag, or ("</p>", "</br>") writes an
        // element of its own.
        if (match == 0)
            return within_bound();
        bool const kept = m_open[match - 1].kept;
        if (formatting && crosses_other)
            return kept;
        // The end tags of the elements it closes, should they have to be
        // written out.
        std::string closes;
        bool close_explicitly = false;
        while (m_open.size() >= match) {
            Open const& open = m_open.back();
            if (open.kept && m_open.size() > match) {
                closes += "</" + open.name + ">";
                if (is_one_of(open.name, formatting_elements) && !carry(open))
                    close_explicitly = true;
            }
            if (is_one_of(open.name, markers))
                drop_carried_after(open.carried_mark);
            pop();
        }
        if (close_explicitly)
            m_out.splice(tag.begin, tag.begin, closes);
        return kept;
    }

    // A formatting element closed by the end of another stays on the
    // parser's list and is opened again around the text that follows; at
    // most three alike (same tag as written) are kept there. Each block
    // after it gets a copy, so a crafted note of many distinct formatting
    // tags left open would make the parser build millions of elements: past
    // a few, false, and the caller writes out the end tags of all it closes,
    // innermost first, which takes them off the list.
    bool carry(Open const& open)
    {
        std::string_view const tag = m_formatting_tags[open.tag_index];
        std::size_t& alike = m_carried_alike[tag];
        if (alike >= 3)
            return true;
        if (m_carried.size() >= max_carried_formatting)
            return false;
        ++alike;
        m_carried.push_back(open.tag_index);
        return true;
    }

    void drop_carried_after(std::size_t mark)
    {
        while (m_carried.size() > mark) {
            --m_carried_alike[m_formatting_tags[m_carried.back()]];
            m_carried.pop_back();
        }
    }

    std::string_view m_html;
    std::size_t m_max_depth;
    Splicer m_out;
    std::vector<Open> m_open;
    std::size_t m_foreign_open = 0; // svg and math elements among m_open
    std::vector<std::string_view> m_formatting_tags;
    std::vector<std::size_t> m_carried;
    std::map<std::string_view, std::size_t> m_carried_alike;
};

// Plain text in the parser's data state is copied to a text node one code
// point at a time, after a token for each: most of the parse of a text-heavy
// note. A run of such text that the parser passes through byte for byte
// (no character reference, carriage return, NUL, control character or
// malformed UTF-8, which it rewrites) is handed over as one private-use code
// point standing for it, and restored in the text nodes. Only the run's
// ends are trimmed of white space, which the parser treats apart (leading
// line feed of pre, white space in tables), so each stand-in is non-blank
// wherever its run was.
class StandInWriter {
public:
    explicit StandInWriter(std::string_view html)
        : m_html(html)
    {
    }

    TextStandIns run()
    {
        // A stand-in must be the only thing of its kind in the text.
        if (m_html.find(static_cast<char>(stand_in_lead_byte)) != npos)
            return {};
        walk_markup(m_html, *this);
        if (m_result.runs.empty())
            return {};
        m_result.parser_input += m_html.substr(m_copied);
        return std::move(m_result);
    }

    void declaration(std::size_t) { }
    void end_tag(Tag const&) { }

    AfterTag start_tag(Tag const& tag)
    {
        // Text inside SVG and MathML follows other rules, and frameset
        // content drops all but white space: the rest stays as written.
        if (is_one_of(tag.name, stand_in_stoppers))
            return AfterTag::Stop;
        if (is_one_of(tag.name, removed_with_content) || is_one_of(tag.name, raw_text_elements))
            return AfterTag::RawText;
        return tag.name == plain_text_element ? AfterTag::Stop : AfterTag::Markup;
    }

    // Replaces each long enough run of passed-through text in [begin, end).
    void text(std::size_t begin, std::size_t end)
    {
        std::size_t i = begin;
        while (i < end) {
            if (m_html[i] == '&') {
                // What may follow as a character reference stays for the parser.
                ++i;
                while (i < end && (is_ascii_alpha(m_html[i]) || is_ascii_digit(m_html[i]) || m_html[i] == '#'))
                    ++i;
                if (i < end && m_html[i] == ';')
                    ++i;
                continue;
            }
            std::size_t const run_begin = i;
            while (i < end) {
                std::size_t const length = passed_through_length(i, end);
                if (length == 0)
                    break;
                i += length;
            }
            std::size_t run_end = i;
            std::size_t first = run_begin;
            while (first < run_end && is_html_space(m_html[first]))
                ++first;
            while (run_end > first && is_html_space(m_html[run_end - 1]))
                --run_end;
            if (run_end - first >= min_stand_in_run && m_result.runs.size() < max_stand_ins)
                stand_in(first, run_end);
            if (i == run_begin)
                ++i; // a byte the parser rewrites
        }
    }

private:
    // The length of the character at `i` when the parser copies it as it
    // stands, else 0.
    std::size_t passed_through_length(std::size_t i, std::size_t end) const
    {
        auto const byte = static_cast<unsigned char>(m_html[i]);
        if (byte < 0x80) {
            bool const plain = (byte >= 0x20 && byte < 0x7F && byte != '&' && byte != '<') || byte == '\t'
                || byte == '\n' || byte == '\f';
            return plain ? 1 : 0;
        }
        std::size_t length = 0;
        char32_t code_point = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            code_point = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            code_point = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            code_point = byte & 0x07;
        } else {
            return 0;
        }
        if (end - i < length)
            return 0;
        for (std::size_t k = 1; k < length; ++k) {
            auto const continuation = static_cast<unsigned char>(m_html[i + k]);
            if ((continuation & 0xC0) != 0x80)
                return 0;
            code_point = (code_point << 6) | (continuation & 0x3F);
        }
        bool const overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
        bool const rewritten = code_point <= 0x9F || (code_point >= 0xD800 && code_point <= 0xDFFF)
            || code_point > 0x10FFFF || (code_point >= 0xFDD0 && code_point <= 0xFDEF)
            || (code_point & 0xFFFE) == 0xFFFE;
        return overlong || rewritten ? 0 : length;
    }

    void stand_in(std::size_t begin, std::size_t end)
    {
        if (m_result.runs.empty())
            m_result.parser_input.reserve(m_html.size());
        char32_t const code_point = stand_in_first + static_cast<char32_t>(m_result.runs.size());
        m_result.runs.push_back(m_html.substr(begin, end - begin));
        m_result.parser_input += m_html.substr(m_copied, begin - m_copied);
        m_result.parser_input += static_cast<char>(stand_in_lead_byte);
        m_result.parser_input += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        m_result.parser_input += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        m_result.parser_input += static_cast<char>(0x80 | (code_point & 0x3F));
        m_copied = end;
    }

    std::string_view m_html;
    std::size_t m_copied = 0;
    TextStandIns m_result;
};

} // namespace

std::string clean_table_html(std::string_view html)
{
    return TableCleaner(html).run();
}

TextStandIns stand_in_for_text(std::string_view html)
{
    return StandInWriter(html).run();
}

std::string_view restore_text(std::string_view text, TextStandIns const& stand_ins, std::string& scratch)
{
    auto const lead = static_cast<char>(stand_in_lead_byte);
    std::size_t found = text.find(lead);
    if (found == npos || stand_ins.runs.empty())
        return text;
    scratch.clear();
    std::size_t copied = 0;
    while (found != npos && found + 4 <= text.size()) {
        char32_t const code_point = (static_cast<char32_t>(text[found] & 0x07) << 18)
            | (static_cast<char32_t>(text[found + 1] & 0x3F) << 12) | (static_cast<char32_t>(text[found + 2] & 0x3F) << 6)
            | static_cast<char32_t>(text[found + 3] & 0x3F);
        std::size_t const index = code_point - stand_in_first;
        scratch += text.substr(copied, found - copied);
        scratch += stand_ins.runs[index];
        copied = found + 4;
        found = text.find(lead, copied);
    }
    scratch += text.substr(copied);
    return scratch;
}

std::string guard_parser_input(std::string_view html)
{
    return ParserInputGuard(html, max_html_nesting).run();
}

std::string expand_self_closing_tags(std::string_view html)
{
    // Everything is copied as written except the self-closing tags.
    class Expander {
    public:
        explicit Expander(std::string_view html)
            : m_html(html)
            , m_out(html)
        {
        }

        std::string run()
        {
            walk_markup(m_html, *this);
            return m_out.finish();
        }

        void text(std::size_t, std::size_t) { }
        void declaration(std::size_t) { }
        void end_tag(Tag const&) { }

        AfterTag start_tag(Tag const& tag)
        {
            // The tokenizer ignores the slash here too, and nothing can end it.
            if (tag.name == plain_text_element)
                return AfterTag::Stop;
            if (tag.self_closing && !is_one_of(tag.name, void_elements)) {
                // Up to the slashes before '>' (the tokenizer passes over all
                // but the last, which no value can hold), then the tag closed
                // at once.
                std::size_t cut = tag.end - 1;
                while (m_html[cut - 1] == '/')
                    --cut;
                m_out.splice(cut, tag.end, "></" + std::string(tag.raw_name) + ">");
                return AfterTag::Markup;
            }
            // Their content is text, whatever it looks like.
            if (is_one_of(tag.name, removed_with_content) || is_one_of(tag.name, raw_text_elements))
                return AfterTag::RawText;
            return AfterTag::Markup;
        }

    private:
        std::string_view m_html;
        Splicer m_out;
    };
    return Expander(html).run();
}

} // namespace velmora::enex::detail
