#pragma once
// Where a message from the page's channel goes: {cmd, args} from the main
// window's view, checked against the page's address and the capability,
// then handed to the client's dispatcher or to the shell's services.
// Transport-free, so it is tested without a window.
//
// Threads: main thread. Every message is answered exactly once, on the main thread.

#include "dispatch/dispatcher.hpp"
#include "shell/capability.hpp"
#include "shell/shell_services.hpp"

#include <optional>
#include <string_view>

namespace velmora::shell {

class BridgeRouter {
public:
    BridgeRouter(Capability const& capability, dispatch::Dispatcher& dispatcher, ShellServices& services);

    // `page_uri`: the view's current address, read when the message arrived
    // (the channel does not say which frame sent it). `message_json`: the
    // message as JSON text. `attached`: raw content that came beside the
    // message, handed to the client's command (the shell's services take none).
    void route(std::string_view window_label, std::string_view page_uri, std::string_view message_json, dispatch::Reply reply,
        std::optional<std::string_view> attached = std::nullopt);

private:
    Capability const& m_capability;
    dispatch::Dispatcher& m_dispatcher;
    ShellServices& m_services;
};

} // namespace velmora::shell
