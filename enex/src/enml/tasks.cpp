#include "velmora/enex/enml.hpp"

#include "markdown_writer.hpp"

#include <chrono>
#include <cstdio>

namespace velmora::enex {

namespace {

using detail::MarkdownWriter;
using detail::WriterMode;

constexpr std::string_view tasks_heading = "## Tasks";
// What stands in an empty item, as the editor writes one: a marker with
// nothing after it is no checklist item.
constexpr std::string_view empty_item_text = "&nbsp;";

std::string iso_date(EnexTimestamp time)
{
    std::chrono::year_month_day const date { std::chrono::floor<std::chrono::days>(time) };
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()));
    return text;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (ascii_lower(text[i]) != suffix[i])
            return false;
    }
    return true;
}

// Whether a Markdown line is the exporter's placeholder for the tasks: the
// word "Tasks" alone, or a sentence ending "placeholder for Tasks", as a
// heading or a paragraph, emphasised or not, with a closing ':' or '.'.
bool is_tasks_placeholder(std::string_view line)
{
    auto const strip = [&line](std::string_view characters) {
        while (!line.empty() && characters.find(line.front()) != std::string_view::npos)
            line.remove_prefix(1);
        while (!line.empty() && characters.find(line.back()) != std::string_view::npos)
            line.remove_suffix(1);
    };
    strip(" \t");
    while (!line.empty() && line.front() == '#')
        line.remove_prefix(1);
    strip(" \t*_:.");
    if (line.size() == 5)
        return ends_with_ignoring_case(line, "tasks");
    return ends_with_ignoring_case(line, " placeholder for tasks");
}

std::string checklist_of(std::span<EnexTask const> tasks)
{
    std::string list;
    for (auto const& task : tasks) {
        if (!list.empty())
            list += '\n';
        list += task.completed ? "- [x] " : "- [ ] ";
        // The title is text: whatever it holds is escaped, never markup.
        MarkdownWriter title(WriterMode::Inline);
        title.text(task.title);
        std::string text = title.take();
        if (task.due)
            text += (text.empty() ? "(due " : " (due ") + iso_date(*task.due) + ")";
        if (task.reminder)
            text += (text.empty() ? "(reminder " : " (reminder ") + iso_date(*task.reminder) + ")";
        list += text.empty() ? std::string(empty_item_text) : text;
    }
    return list;
}

} // namespace

std::string append_tasks(std::string markdown, std::span<EnexTask const> tasks)
{
    if (tasks.empty())
        return markdown;
    std::string const list = checklist_of(tasks);

    // The last placeholder line, if any: the tasks go right under it.
    std::size_t line_end = markdown.size();
    while (true) {
        std::size_t const line_start = line_end == 0 ? 0 : markdown.rfind('\n', line_end - 1);
        std::size_t const begin = line_start == std::string::npos ? 0 : (line_end == 0 ? 0 : line_start + 1);
        if (is_tasks_placeholder(std::string_view(markdown).substr(begin, line_end - begin))) {
            std::string_view rest = std::string_view(markdown).substr(line_end);
            while (!rest.empty() && rest.front() == '\n')
                rest.remove_prefix(1);
            std::string result = markdown.substr(0, line_end);
            result += "\n\n";
            result += list;
            if (!rest.empty()) {
                result += "\n\n";
                result += rest;
            }
            return result;
        }
        if (begin == 0)
            break;
        line_end = begin - 1;
    }

    while (!markdown.empty() && (markdown.back() == '\n' || markdown.back() == ' ' || markdown.back() == '\t'))
        markdown.pop_back();
    if (!markdown.empty())
        markdown += "\n\n";
    markdown += tasks_heading;
    markdown += "\n\n";
    markdown += list;
    return markdown;
}

} // namespace velmora::enex
