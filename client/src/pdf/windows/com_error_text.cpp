/*
 * Turns a COM result code into text, joining the message from the caller's lookup, if there is
 * one, with the code in hexadecimal.
 */
#include "pdf/windows/com_error_text.hpp"

#include <fmt/format.h>

namespace velmora::pdf::windows {

namespace {

std::string hex_code(HResult code)
{
    // The code is signed, so a failure is negative; the cast makes -2147467261 print as 0x80004003
    // instead of with a minus sign.
    return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
}

} // namespace

std::string com_error_text(HResult code, MessageLookup const& lookup)
{
    auto message = lookup ? lookup(code) : std::nullopt;
    if (message) {
        while (!message->empty() && (message->back() == '\r' || message->back() == '\n' || message->back() == ' '))
            message->pop_back();
    }
    if (!message || message->empty())
        return hex_code(code);
    return fmt::format("{} ({})", *message, hex_code(code));
}

std::string render_print_result(HResult code, MessageLookup const& lookup)
{
    if (code >= 0)
        return fmt::format("success code ({})", hex_code(code));
    return com_error_text(code, lookup);
}

} // namespace velmora::pdf::windows
