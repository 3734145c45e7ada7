/*
 * Walks the message once with a JSON cursor, copying the command out but keeping the arguments as
 * a view, so the caller's text must outlive the returned message.
 */
#include "shell/bridge_message.hpp"

#include "text/json_cursor.hpp"

#include <unordered_set>

namespace velmora::shell {

std::optional<BridgeMessage> read_bridge_message(std::string_view message_json)
{
    constexpr std::string_view no_arguments = "{}";
    text::JsonCursor json(message_json);
    BridgeMessage message { {}, no_arguments };
    bool seen_command = false;
    std::unordered_set<std::string> keys;
    bool const read = json.object([&](std::string const& key) {
        if (!keys.insert(key).second)
            return false;
        // The flag tells a missing "cmd" from one that is an empty string.
        if (key == "cmd")
            return seen_command = json.string(message.command);
        if (key == "args") {
            if (json.null())
                return true;
            auto const start = json.next_token();
            if (message_json.substr(start, 1) != "{" || !json.skip_value())
                return false;
            // In {"cmd":"x","args":{"a":1}} the object starts at 18 and ends before 25, giving the
            // 7 characters {"a":1}.
            message.arguments = message_json.substr(start, json.offset() - start);
            return true;
        }
        // A member the router has no use for, checked all the same.
        return json.skip_value();
    });
    // at_end() refuses text that follows the object.
    if (!read || !seen_command || !json.at_end())
        return std::nullopt;
    return message;
}

} // namespace velmora::shell
