/*
 * Looks up a command's arguments by key, parsing the call's text on the first lookup and keeping
 * the parsed value or its error for later ones.
 */
#include "dispatch/command.hpp"

#include "dispatch/shell_texts.hpp"

namespace velmora::dispatch {

Result<nlohmann::json const*, CommandFailure> Arguments::member(std::string_view key)
{
    // Empty text counts as an empty object, so a required key is then reported as missing rather
    // than as bad JSON.
    if (!m_parsed)
        m_parsed.emplace(m_text.empty() ? Result<nlohmann::json, JsonReadError>(nlohmann::json::object()) : parse_json_strict(m_text));
    // A key given twice, or text that is no JSON, spoils every key of the call.
    if (m_parsed->has_error())
        return argument_failure(key, m_parsed->error().detail);
    auto const& arguments = m_parsed->value();
    if (!arguments.is_object())
        return CommandFailure(texts::missing_argument(m_command, key));
    auto const found = arguments.find(std::string(key));
    if (found == arguments.end())
        return CommandFailure(texts::missing_argument(m_command, key));
    return &*found;
}

CommandFailure Arguments::argument_failure(std::string_view key, std::string_view complaint) const
{
    return CommandFailure(texts::bad_argument(m_command, key, complaint));
}

} // namespace velmora::dispatch
