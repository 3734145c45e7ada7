#include "tasks.hpp"

#include "enml_passes.hpp"
#include "markdown_writer.hpp"
#include "velmora/common/unicode.hpp"

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace velmora::enex::detail {

namespace {

constexpr auto npos = std::string_view::npos;

// What stands in an empty item, as the editor writes one: a marker with
// nothing after it is no checklist item.
constexpr std::string_view empty_item_text = "&nbsp;";
// Zone names are short ("America/Argentina/ComodRivadavia" is among the
// longest); a longer one is no zone, and ICU is not asked about it.
constexpr std::size_t max_time_zone_name = 64;
// The heading of the tasks that have no placeholder: a second-level one,
// or a first-level one when the body has such sections, so that the tasks
// never read as part of the body's last section.
constexpr std::string_view tasks_heading_text = "Tasks";
constexpr std::size_t tasks_heading_level = 2;

// The style property that marks the exporter's placeholder for a task
// group, and the one that names the group.
constexpr std::string_view task_group_property = "--en-task-group";
constexpr std::string_view group_id_property = "--en-id";

std::string iso_date(std::chrono::sys_days day)
{
    std::chrono::year_month_day const date { day };
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()));
    return text;
}

// The zone's offset from UTC at `time`, daylight saving included; nothing
// for a name ICU does not know.
std::optional<std::chrono::seconds> zone_offset(std::string_view zone, EnexTimestamp time)
{
    if (zone.empty() || zone.size() > max_time_zone_name)
        return std::nullopt;
    std::unique_ptr<icu::TimeZone> const known(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size())))));
    if (!known)
        return std::nullopt;
    icu::UnicodeString id;
    // ICU answers an unknown name with its "Etc/Unknown" zone, which is UTC.
    if (known->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID, -1, US_INV))
        return std::nullopt;
    std::int32_t raw = 0;
    std::int32_t daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    auto const milliseconds = static_cast<UDate>(time.time_since_epoch().count()) * 1000.0;
    known->getOffset(milliseconds, false, raw, daylight, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return std::chrono::seconds((raw + daylight) / 1000);
}

bool is_css_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim_css_space(std::string_view text)
{
    while (!text.empty() && is_css_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_css_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value the style declarations give `property` (the last one wins).
std::optional<std::string_view> style_value(std::string_view style, std::string_view property)
{
    std::optional<std::string_view> value;
    while (!style.empty()) {
        std::size_t const end = std::min(style.find(';'), style.size());
        std::string_view const declaration = style.substr(0, end);
        style.remove_prefix(std::min(end + 1, style.size()));
        std::size_t const colon = declaration.find(':');
        if (colon != npos && trim_css_space(declaration.substr(0, colon)) == property)
            value = trim_css_space(declaration.substr(colon + 1));
    }
    return value;
}

// A task's line: its title as text (never markup), then its dates; as
// Markdown, or as HTML for the converter to read.
std::string task_text(EnexTask const& task, WriterMode mode)
{
    std::string text;
    if (mode == WriterMode::Inline) {
        MarkdownWriter title(WriterMode::Inline);
        title.text(task.title);
        text = title.take();
    } else if (!trim(task.title).empty()) {
        text = escape_html(task.title);
    }
    if (task.due)
        text += (text.empty() ? "(due " : " (due ") + task_date(*task.due, task.time_zone) + ")";
    // A reminder without a zone of its own was set in the task's.
    auto const& reminder_zone = task.reminder_time_zone ? task.reminder_time_zone : task.time_zone;
    if (task.reminder)
        text += (text.empty() ? "(reminder " : " (reminder ") + task_date(*task.reminder, reminder_zone) + ")";
    return text;
}

// One group's tasks as an HTML list of check boxes, in the form the
// converter makes checklist items of (or, in a table, check box text).
std::string checklist_html(std::span<EnexTask const> tasks, std::string_view group, std::vector<bool>& placed)
{
    std::string list;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        EnexTask const& task = tasks[index];
        if (placed[index] || task.group != group)
            continue;
        placed[index] = true;
        list += "<li>";
        list += task.completed ? todo_checked_box : todo_open_box;
        // An empty one gets the converter's stand-in for an empty item.
        list += task_text(task, WriterMode::Block);
        list += "</li>";
    }
    return list.empty() ? list : "<ul>" + list + "</ul>";
}

bool starts_div_tag(std::string_view text, std::size_t at)
{
    if (text.compare(at, 4, "<div") != 0)
        return false;
    return at + 4 >= text.size() || text[at + 4] == '>' || text[at + 4] == '/' || is_css_space(text[at + 4]);
}

// Where the div element whose opening tag ends at `tag_end` (its '>')
// ends: after its matching "</div>", counting the divs opened inside it;
// npos when the text ends first.
std::size_t div_element_end(std::string_view text, std::size_t tag_end)
{
    constexpr std::string_view closing = "</div>";
    std::size_t depth = 1;
    std::size_t cursor = tag_end + 1;
    std::size_t next_open = text.find("<div", cursor);
    while (true) {
        std::size_t const next_close = text.find(closing, cursor);
        if (next_close == npos)
            return npos;
        while (next_open != npos && next_open < next_close && !starts_div_tag(text, next_open))
            next_open = text.find("<div", next_open + 1);
        if (next_open != npos && next_open < next_close) {
            std::size_t const open_end = text.find('>', next_open);
            if (open_end == npos)
                return npos;
            if (text[open_end - 1] != '/')
                ++depth;
            cursor = open_end + 1;
            next_open = text.find("<div", cursor);
            continue;
        }
        cursor = next_close + closing.size();
        if (--depth == 0)
            return cursor;
    }
}

} // namespace

std::string task_date(EnexTimestamp time, std::optional<std::string> const& zone)
{
    if (zone) {
        if (auto const offset = zone_offset(*zone, time))
            return iso_date(std::chrono::floor<std::chrono::days>(time + *offset));
    }
    return iso_date(std::chrono::floor<std::chrono::days>(time));
}

PlacedTasks place_task_groups(std::string_view text, std::span<EnexTask const> tasks)
{
    PlacedTasks result;
    result.placed.assign(tasks.size(), false);
    std::string& out = result.text;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t searched = 0;
    while (true) {
        std::size_t const hit = text.find(task_group_property, searched);
        if (hit == npos)
            break;
        // The property must stand inside an opening div tag whose '<' lies
        // after the last hit (a tag holding two was judged whole at the
        // first), so that no stretch of text is searched twice.
        std::size_t const window = searched;
        searched = hit + 1;
        std::size_t const tag_start = text.substr(window, hit - window).rfind('<');
        if (tag_start == npos || !starts_div_tag(text, window + tag_start))
            continue;
        std::size_t const start = window + tag_start;
        std::size_t const tag_end = text.find('>', start);
        if (tag_end == npos)
            break;
        if (tag_end < hit)
            continue;
        auto const attributes = parse_tag_attributes(text.substr(start, tag_end + 1 - start));
        auto const style = attributes.find("style");
        if (style == attributes.end() || style_value(style->second, task_group_property) != "true")
            continue;
        std::size_t const end = text[tag_end - 1] == '/' ? tag_end + 1 : div_element_end(text, tag_end);
        // Without its end the block is not cut out: whatever follows stays.
        if (end == npos)
            break;
        out += text.substr(copied, start - copied);
        // The exporter's words in it ("This block is a placeholder for
        // Tasks…") go; its group's tasks come in their place.
        std::string const group(style_value(style->second, group_id_property).value_or(""));
        out += checklist_html(tasks, group, result.placed);
        copied = end;
        searched = end;
    }
    out += text.substr(copied);
    return result;
}

std::string append_unplaced_tasks(std::string markdown, std::span<EnexTask const> tasks, std::vector<bool> const& placed)
{
    std::string list;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        if (placed[index])
            continue;
        EnexTask const& task = tasks[index];
        if (!list.empty())
            list += '\n';
        list += task.completed ? "- [x] " : "- [ ] ";
        std::string const text = task_text(task, WriterMode::Inline);
        list += text.empty() ? std::string(empty_item_text) : text;
    }
    if (list.empty())
        return markdown;

    // The highest level of the body's headings, fenced code aside.
    std::size_t top_level = tasks_heading_level;
    bool in_fence = false;
    std::string_view rest = markdown;
    while (!rest.empty()) {
        std::size_t const line_end = std::min(rest.find('\n'), rest.size());
        std::string_view const line = rest.substr(0, line_end);
        rest.remove_prefix(std::min(line_end + 1, rest.size()));
        if (line.starts_with("```")) {
            in_fence = !in_fence;
            continue;
        }
        std::size_t const level = std::min(line.find_first_not_of('#'), line.size());
        if (!in_fence && level > 0 && level < line.size() && line[level] == ' ')
            top_level = std::min(top_level, level);
    }

    while (!markdown.empty() && (markdown.back() == '\n' || markdown.back() == ' ' || markdown.back() == '\t'))
        markdown.pop_back();
    if (!markdown.empty())
        markdown += "\n\n";
    markdown += std::string(top_level, '#');
    markdown += ' ';
    markdown += tasks_heading_text;
    markdown += "\n\n";
    markdown += list;
    return markdown;
}

} // namespace velmora::enex::detail
