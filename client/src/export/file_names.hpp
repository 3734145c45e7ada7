#pragma once
// File names of the Markdown exports: one rule that makes a title or a
// docket name safe as a single path component, and the search for a free
// name inside a folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::export_ {

// Longest name, in Unicode scalar values.
inline constexpr std::size_t max_name_length = 80;

// A name that stays one component inside its folder on every supported
// system: never empty, ".", ".." or a Windows device name, never ending in
// "." or white space, at most 80 scalar values. Applying it twice changes
// nothing more than applying it once; the interface relies on that, since
// its names must come through unchanged.
std::string safe_filename(std::string_view name);

// dir/name when nothing exists there, otherwise the first free
// dir/<stem>-<n><extension> for n = 2, 3, … (split at the last "."; a
// leading "." counts, so ".md" gives "-2.md"). Counting goes on past 999,
// so an existing file is never named. A name whose metadata cannot be read
// counts as free.
std::filesystem::path unique_path_in(std::filesystem::path const& dir, std::string_view name);

// The n-th candidate of unique_path_in's rule (1 is the name itself).
std::string numbered_name(std::string_view name, std::size_t n);

} // namespace velmora::export_
