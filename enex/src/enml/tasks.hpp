#pragma once
// A note's tasks in its Markdown: newer exports keep a note's tasks beside
// its content, which holds for each group of them only a placeholder block
// (a div styled "--en-task-group:true; --en-id:{group}") with the
// exporter's words in it.

#include "velmora/enex/reader.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex::detail {

// The calendar day of `time` in the zone the user set it in (an IANA name,
// as ICU's own zone table knows it, so that no zone files of the system are
// needed); in UTC without a zone or with one ICU does not know. As
// "YYYY-MM-DD".
std::string task_date(EnexTimestamp time, std::optional<std::string> const& zone);

struct PlacedTasks {
    std::string text;
    std::vector<bool> placed; // per task: it stands in `text`
};

// Each placeholder block, with everything in it, gives way to its group's
// tasks not placed before, in order, as a list of check boxes (nothing for
// a group without tasks). A block without its end tag ends the pass:
// what follows it stays as it is.
PlacedTasks place_task_groups(std::string_view html, std::span<EnexTask const> tasks);

// The tasks not placed, as checklist items after the Markdown under a
// "Tasks" heading of the second level, or of the first when the body has
// first-level headings; the Markdown unchanged when every task is placed.
std::string append_unplaced_tasks(std::string markdown, std::span<EnexTask const> tasks, std::vector<bool> const& placed);

} // namespace velmora::enex::detail
