/*
 * Turns a granted share into a chat row, stores it under the database lock, then hands the message
 * built from that row to the notifier. The order matters: a failed insert returns before anything
 * is pushed.
 */
#include "realtime/share_notice.hpp"

#include "store/chat.hpp"
#include "realtime/hub.hpp"
#include "realtime/messages.hpp"

#include <chrono>

namespace velmora {

std::string share_notice_body(std::string_view target_kind, std::string_view target_name)
{
    std::string_view word = target_kind == "note" ? "note" : "docket";
    std::string body = "shared the ";
    body += word;
    body += " \"";
    body += target_name;
    body += "\" with you";
    return body;
}

Result<void> notify_share(AppState const& state, AuthUser const& granter, std::string const& grantee_id,
    std::string const& target_kind, std::string const& target_id, std::string const& target_name)
{
    ChatShareRow row {
        new_message_id(),
        granter.id,
        grantee_id,
        share_notice_body(target_kind, target_name),
        sent_at_text(std::chrono::system_clock::now()),
        target_kind,
        target_id,
        target_name,
    };
    {
        auto guard = state.db->lock();
        TRY(insert_chat_share(*guard, row));
    }

    // The message comes from the stored row, so its id, time and text match what a later read of
    // the chat finds.
    state.notifier().shared(granter.id, grantee_id, chat_share_message(row, granter.display_name));
    return {};
}

} // namespace velmora
