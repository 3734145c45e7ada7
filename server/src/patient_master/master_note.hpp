#pragma once
// The patient master note: the summary note every patient docket starts
// with. Docket creation, the upkeep route, the ENEX import and intake make it
// through here, so its skeleton has one source.

#include "app_state.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::patient_master {

// The first-name label of the "Notes about" line: the part of the key after
// its first colon with its first character upper-cased; without a key (or a
// colon) the display name as given.
std::string first_name_label(std::string_view display_name, std::optional<std::string> const& canonical_key);

// The 21-line Markdown skeleton, lines joined by a blank line, one final
// line feed.
std::string master_note_markdown(std::string_view title, std::string_view label);

// Writes a new master note for the docket (file, rows, link, key when the
// docket has none, note links, audit entry) and answers its id. The title is
// the trimmed display name. Nothing stays when it fails.
boost::asio::awaitable<Result<std::string>> create_master_note(AppState const& state, std::int64_t notebook_id,
    std::string display_name, std::optional<std::string> canonical_key, std::string user_id);

// The same for callers already off the network threads (the import task):
// takes the database lock itself.
Result<std::string> create_master_note_blocking(AppState const& state, std::int64_t notebook_id, std::string_view display_name,
    std::optional<std::string> const& canonical_key, std::string_view user_id);

} // namespace velmora::patient_master
