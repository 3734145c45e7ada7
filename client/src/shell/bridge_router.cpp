#include "shell/bridge_router.hpp"

#include "dispatch/shell_texts.hpp"
#include "shell/bridge_message.hpp"
#include "shell/navigation_policy.hpp"

#include "velmora/common/strict_json.hpp"

namespace velmora::shell {

namespace {

// The page's bridge module only ever sends {cmd: text, args: object}.
constexpr std::string_view malformed_message = "malformed message: expected {cmd, args}";

} // namespace

BridgeRouter::BridgeRouter(Capability const& capability, dispatch::Dispatcher& dispatcher, ShellServices& services)
    : m_capability(capability)
    , m_dispatcher(dispatcher)
    , m_services(services)
{
}

void BridgeRouter::route(std::string_view window_label, std::string_view page_uri, std::string_view message_json, dispatch::Reply reply,
    std::optional<std::string_view> attached)
{
    auto const message = read_bridge_message(message_json);
    if (!message)
        return reply(dispatch::Answer::failed(std::string(malformed_message)));
    auto const& command = message->command;
    // Only the shell's services take their arguments as a tree: theirs are
    // small, while an own command's (a docket's export) may be 150 MB, which
    // the command reads in one pass from the text.
    nlohmann::json arguments = nlohmann::json::object();
    if (ShellServices::knows(command)) {
        if (attached)
            return reply(dispatch::Answer::failed(std::string(malformed_message)));
        auto parsed = parse_json_strict(message->arguments);
        if (!parsed)
            return reply(dispatch::Answer::failed(std::string(malformed_message)));
        arguments = std::move(*parsed);
    }

    // Only the packed page may reach native code, whatever the window.
    if (!is_app_page(page_uri))
        return reply(dispatch::Answer::failed(dispatch::texts::not_available_to_page(command)));
    auto const verdict = m_capability.decide(window_label, command, arguments);
    switch (verdict.kind) {
    case Verdict::Kind::Unknown:
        return reply(dispatch::Answer::failed(dispatch::texts::unknown_command(command)));
    case Verdict::Kind::Refused:
        return reply(dispatch::Answer::failed(verdict.refusal));
    case Verdict::Kind::Allowed:
        break;
    }
    if (ShellServices::knows(command))
        return m_services.call(command, arguments, std::move(reply));
    dispatch::CallOrigin const origin { std::string(window_label), std::string(page_uri) };
    if (!m_dispatcher.dispatch(origin, command, message->arguments, reply, attached))
        reply(dispatch::Answer::failed(dispatch::texts::unknown_command(command)));
}

} // namespace velmora::shell
