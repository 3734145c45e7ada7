#pragma once
// The page's message {cmd, args} split without a JSON tree: the command's
// name, and its arguments as the text the page sent. A docket's export
// carries 150 MB of Base64 in its arguments; as a tree and then as compact
// text again it was held three times over before the command read a byte.
// The whole message is still checked as the strict reader checks it.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

struct BridgeMessage {
    std::string command;
    // The arguments object's own text, a view into the message; "{}" when
    // the message has none or gives null.
    std::string_view arguments;
};

// nullopt unless the message is one JSON object whose "cmd" is a string and
// whose "args", when present, is an object or null; other members are
// passed over. A key given twice anywhere, bad UTF-8 or nesting deeper than
// the strict reader allows gives nullopt too.
std::optional<BridgeMessage> read_bridge_message(std::string_view message_json);

} // namespace velmora::shell
