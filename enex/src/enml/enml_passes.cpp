#include "enml_passes.hpp"

#include "html_scans.hpp"
#include "tasks.hpp"
#include "velmora/enex/mime.hpp"
#include "velmora/common/unicode.hpp"

#include <optional>

namespace velmora::enex::detail {

namespace {

constexpr auto npos = std::string_view::npos;

// Finds `needle` at or after `from`, remembering the last answer: the passes
// ask for the next closing tag again and again from growing positions, and a
// fresh search each time would be quadratic on text without one.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, std::string_view needle)
        : m_text(text)
        , m_needle(needle)
    {
    }

    std::size_t find(std::size_t from)
    {
        if (!m_searched || (m_found != npos && m_found < from)) {
            m_found = m_text.find(m_needle, from);
            m_searched = true;
        }
        return m_found;
    }

private:
    std::string_view m_text;
    std::string_view m_needle;
    std::size_t m_found = npos;
    bool m_searched = false;
};

std::optional<std::string> attribute(std::map<std::string, std::string> const& attributes, std::string const& name)
{
    auto const found = attributes.find(name);
    if (found == attributes.end())
        return std::nullopt;
    return found->second;
}

} // namespace

std::string escape_html(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string_view strip_xml_prolog(std::string_view text)
{
    auto const end = text.find("?>");
    if (end == npos || !trim_start(text).starts_with("<?xml"))
        return text;
    return text.substr(end + 2);
}

std::string strip_document_type(std::string_view text)
{
    auto const start = text.find("<!DOCTYPE");
    if (start == npos)
        return std::string(text);
    auto const end = text.find('>', start);
    if (end == npos)
        return std::string(text);
    std::string stripped(text.substr(0, start));
    stripped += text.substr(end + 1);
    return stripped;
}

std::string_view unwrap_note(std::string_view text)
{
    auto const open = text.find("<en-note");
    if (open == npos)
        return text;
    auto const open_end = text.find('>', open);
    auto const close = text.rfind("</en-note>");
    // A last closing tag before the opening tag's '>' is malformed; the text
    // then stays whole, as when there is no closing tag.
    if (open_end == npos || close == npos || close <= open_end)
        return text;
    return text.substr(open_end + 1, close - open_end - 1);
}

std::string text_outside_note(std::string_view stretch)
{
    std::string words;
    bool blank = false;
    auto const skip_to = [&stretch](std::size_t from, std::string_view end) {
        auto const found = stretch.find(end, from);
        return found == npos ? stretch.size() : found + end.size();
    };
    for (std::size_t i = 0; i < stretch.size();) {
        std::string_view const rest = stretch.substr(i);
        char const c = stretch[i];
        // Markup separates words: "<title>a</title><content>b" reads "a b".
        if (rest.starts_with("<!--")) {
            i = skip_to(i + 4, "-->");
            blank = !words.empty();
        } else if (rest.starts_with("<![CDATA[")) {
            i += 9; // the section's text is text of the note
            blank = !words.empty();
        } else if (rest.starts_with("]]>")) {
            i += 3;
            blank = !words.empty();
        } else if (rest.starts_with("<style") || rest.starts_with("<script")) {
            // Style sheets and scripts hold no words of the note.
            i = skip_to(i + 1, rest[1] == 's' && rest[2] == 't' ? "</style>" : "</script>");
            blank = !words.empty();
        } else if (c == '<' && rest.size() > 1
            && (rest[1] == '!' || rest[1] == '?' || rest[1] == '/' || is_ascii_alpha(rest[1]))) {
            i = skip_to(i + 1, ">");
            blank = !words.empty();
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = !words.empty();
            ++i;
        } else {
            if (blank)
                words += ' ';
            blank = false;
            if (c == '<')
                words += "&lt;";
            else
                words += c;
            ++i;
        }
    }
    return words;
}

namespace {

struct Rewritten {
    std::string text;
    bool stopped_unterminated = false; // a match without its terminator ended the pass
};

// Copies `text`, handing each stretch from `opening` through the next
// `terminator` to `replace(match, match_end, out)`, which appends what stands
// for it and returns where copying resumes (at least `match_end`). A match
// without its terminator is copied as it stands and ends the pass.
template<typename Replace>
Rewritten rewrite_each(std::string_view text, std::string_view opening, std::string_view terminator, Replace replace)
{
    Rewritten result;
    std::string& out = result.text;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        auto const start = text.find(opening, position);
        if (start == npos) {
            out += text.substr(position);
            return result;
        }
        out += text.substr(position, start - position);
        auto const found = text.find(terminator, start);
        if (found == npos) {
            out += text.substr(start);
            result.stopped_unterminated = true;
            return result;
        }
        std::size_t const match_end = found + terminator.size();
        position = replace(text.substr(start, match_end - start), match_end, out);
    }
}

} // namespace

std::string rewrite_media(std::string_view text, MediaMap const& media)
{
    constexpr std::string_view closing = "</en-media>";
    ForwardFinder closing_finder(text, closing);
    auto replace = [&](std::string_view tag, std::size_t tag_end, std::string& out) {
        auto const attributes = parse_tag_attributes(tag);
        std::string const hash = attribute(attributes, "hash").value_or("");

        std::string target;
        std::optional<std::string> mime;
        std::optional<std::string> label;
        if (auto const known = media.find(hash); known != media.end()) {
            target = known->second.href;
            mime = known->second.mime;
            label = known->second.file_name;
        } else {
            mime = attribute(attributes, "type");
            target = "media/" + (hash.empty() ? std::string("missing") : hash) + "."
                + std::string(mime_to_extension(mime.value_or("")));
        }

        // Every value below comes from the file: escaped so that a crafted
        // hash, file name or type cannot leave its attribute.
        if (mime && mime->starts_with("image/")) {
            out += "<img src=\"" + escape_html(target) + "\" alt=\"" + escape_html(label.value_or("image")) + "\" />";
        } else {
            std::string const link_text = label ? *label : (mime && !mime->empty() ? *mime : std::string("attachment"));
            out += "<a href=\"" + escape_html(target) + "\">" + escape_html(link_text) + "</a>";
        }

        if (tag.ends_with("/>"))
            return tag_end;
        auto const close = closing_finder.find(tag_end);
        return close == npos ? tag_end : close + closing.size();
    };
    return rewrite_each(text, "<en-media", ">", replace).text;
}

std::string rewrite_todos(std::string_view text)
{
    auto replace = [](std::string_view tag, std::size_t tag_end, std::string& out) {
        bool const checked = tag.find("checked=\"true\"") != npos || tag.find("checked='true'") != npos;
        out += checked ? todo_checked_box : todo_open_box;
        return tag_end;
    };
    return rewrite_each(text, "<en-todo", ">", replace).text;
}

std::string todo_boxes_as_text(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    while (true) {
        auto const found = html.find("<input type=\"checkbox\" data-en-todo=\"", copied);
        if (found == npos) {
            out += html.substr(copied);
            return out;
        }
        out += html.substr(copied, found - copied);
        std::string_view const rest = html.substr(found);
        if (rest.starts_with(todo_checked_box)) {
            out += todo_checked_text;
            copied = found + todo_checked_box.size();
        } else if (rest.starts_with(todo_open_box)) {
            out += todo_open_text;
            copied = found + todo_open_box.size();
        } else {
            out += rest.front();
            copied = found + 1;
        }
    }
}

std::string replace_encrypted(std::string_view text)
{
    auto replace = [](std::string_view, std::size_t element_end, std::string& out) {
        out += "[encrypted content]";
        return element_end;
    };
    return rewrite_each(text, "<en-crypt", "</en-crypt>", replace).text;
}

std::string rewrite_fonts(std::string_view text)
{
    auto replace = [](std::string_view tag, std::size_t tag_end, std::string& out) {
        auto const attributes = parse_tag_attributes(tag);
        if (auto const color = attribute(attributes, "color"))
            out += "<span style=\"color: " + escape_html(*color) + "\">";
        else
            out += "<span>";
        return tag_end;
    };
    Rewritten opened = rewrite_each(text, "<font", ">", replace);
    // An unterminated opening tag ends the pass before the renaming.
    if (opened.stopped_unterminated)
        return std::move(opened.text);

    std::string_view const out = opened.text;
    constexpr std::string_view old_closing = "</font>";
    constexpr std::string_view new_closing = "</span>";
    std::string renamed;
    renamed.reserve(out.size());
    std::size_t copied = 0;
    while (true) {
        auto const found = out.find(old_closing, copied);
        if (found == npos) {
            renamed += out.substr(copied);
            break;
        }
        renamed += out.substr(copied, found - copied);
        renamed += new_closing;
        copied = found + old_closing.size();
    }
    return renamed;
}

std::string convert_runs_and_tables(std::string_view text)
{
    constexpr std::string_view table_open = "<table";
    constexpr std::string_view table_close = "</table>";
    std::string out;
    ForwardFinder open_finder(text, table_open);
    ForwardFinder close_finder(text, table_close);
    std::size_t position = 0;
    while (true) {
        auto const table_start = open_finder.find(position);
        if (table_start == npos)
            break;

        // Follow nested tables to the "</table>" that closes the first level.
        std::size_t depth = 0;
        std::size_t cursor = table_start;
        std::size_t table_end = npos;
        bool unterminated = false;
        while (true) {
            auto const next_open = open_finder.find(cursor);
            auto const next_close = close_finder.find(cursor);
            if (next_close == npos) {
                unterminated = true;
                break;
            }
            if (next_open != npos && next_open < next_close) {
                auto const open_end = text.find('>', next_open);
                if (open_end == npos) {
                    unterminated = true;
                    break;
                }
                ++depth;
                cursor = open_end + 1;
                continue;
            }
            cursor = next_close + table_close.size();
            if (--depth == 0) {
                table_end = cursor;
                break;
            }
        }
        if (unterminated)
            break; // the whole remaining text goes to the converter

        std::string_view const run = text.substr(position, table_start - position);
        if (!trim_start(run).empty())
            out += bounded_html_to_markdown(run);
        out += "\n\n";
        std::string_view const table = trim(text.substr(table_start, table_end - table_start));
        // A table stays HTML: its check boxes stay the text they always were.
        if (table.find(todo_box_attribute) != npos)
            out += clean_table_html(todo_boxes_as_text(table));
        else
            out += clean_table_html(table);
        out += "\n\n";
        position = table_end;
    }
    std::string_view const rest = text.substr(position);
    if (!trim_start(rest).empty())
        out += bounded_html_to_markdown(rest);
    return out;
}

} // namespace velmora::enex::detail

namespace velmora::enex {

std::string enml_to_markdown(std::string_view content, MediaMap const& media, std::span<EnexTask const> tasks)
{
    using namespace detail;
    std::string const without_doctype = strip_document_type(strip_xml_prolog(content));
    std::string_view const inside = unwrap_note(without_doctype);
    std::string text = rewrite_media(inside, media);
    if (inside.size() != without_doctype.size()) {
        // Words the exporter left outside the wrapper stay, each side as a
        // paragraph of its own.
        std::string_view const whole = without_doctype;
        auto const inside_start = static_cast<std::size_t>(inside.data() - whole.data());
        auto const before = text_outside_note(whole.substr(0, whole.find("<en-note")));
        auto const after = text_outside_note(whole.substr(inside_start + inside.size() + std::string_view("</en-note>").size()));
        if (!before.empty())
            text.insert(0, "<p>" + before + "</p>");
        if (!after.empty())
            text += "<p>" + after + "</p>";
    }
    // Each pass copies the whole note; most notes need few of them, and a
    // pass with nothing to find gives its input back unchanged.
    auto const holds = [&text](std::string_view needle) { return text.find(needle) != std::string::npos; };
    if (holds("<en-todo"))
        text = rewrite_todos(text);
    if (holds("<en-crypt"))
        text = replace_encrypted(text);
    // Before the font pass, which writes every opening font tag as an
    // opening span: "<font/>" would otherwise colour all that follows.
    if (holds("/>"))
        text = expand_self_closing_tags(text);
    if (holds("<font") || holds("</font>"))
        text = rewrite_fonts(text);
    std::vector<bool> placed(tasks.size(), false);
    if (holds("--en-task-group")) {
        PlacedTasks with_tasks = place_task_groups(text, tasks);
        text = std::move(with_tasks.text);
        placed = std::move(with_tasks.placed);
    }
    // Last, so that it sees every tag the parser and the table cleaner will.
    text = guard_parser_input(text);
    return append_unplaced_tasks(convert_runs_and_tables(text), tasks, placed);
}

} // namespace velmora::enex
