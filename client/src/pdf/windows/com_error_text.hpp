#pragma once
// The texts of a COM result code, as the Windows print road reports them.
// The system's message comes through an injected lookup (FormatMessageW on
// Windows), so the rendering is the same everywhere.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::pdf::windows {

using HResult = std::int32_t;
inline constexpr HResult e_pointer = static_cast<HResult>(0x80004003u);

// The system's message for a code, or nothing when it has none.
using MessageLookup = std::function<std::optional<std::string>(HResult)>;

// "<message> (0x80004003)": the message with the line break FormatMessageW
// leaves trimmed, a blank, and the code as 0x and eight upper-case hex
// digits in parentheses; "0x80004003" alone when there is no message.
std::string com_error_text(HResult code, MessageLookup const& lookup);

// What follows "WebView2 PrintToPdf failed: hr ": "success code (0x00000000)"
// for a code that is not negative, else the COM error text.
std::string render_print_result(HResult code, MessageLookup const& lookup);

} // namespace velmora::pdf::windows
