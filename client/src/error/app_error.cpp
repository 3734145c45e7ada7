/*
 * Words an AppError in two ways, display and debug, choosing the form by whether it holds an error
 * code or a text.
 */
#include "error/app_error.hpp"

#include "text/os_error.hpp"
#include "text/quoted.hpp"

#include <fmt/format.h>

namespace velmora::error {

std::string AppError::display() const
{
    if (auto const* error = std::get_if<std::error_code>(&m_value))
        return fmt::format("i/o error: {}", text::os_error_text(*error));
    return std::get<std::string>(m_value);
}

std::string AppError::debug() const
{
    // The system's text is built first and then quoted whole.
    if (auto const* error = std::get_if<std::error_code>(&m_value))
        return fmt::format("Io({})", text::quoted(text::os_error_text(*error)));
    return fmt::format("Other({})", text::quoted(std::get<std::string>(m_value)));
}

} // namespace velmora::error
