#include "realtime/realtime_routes.hpp"

#include "core/api_messages.hpp"

#include "auth/extract.hpp"
#include "auth/session.hpp"
#include "http/extract.hpp"
#include "http/takeover.hpp"
#include "logging.hpp"
#include "realtime/connection_session.hpp"
#include "realtime/hub.hpp"
#include "realtime/messages.hpp"
#include "realtime/websocket_connection.hpp"
#include "store/chat.hpp"
#include "velmora/common/strict_json.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <exception>

namespace velmora {

namespace beast = boost::beast;

namespace {

// Hands an upgraded connection to its WebSocket session.
class RealtimeTakeover final : public ConnectionTakeover {
public:
    RealtimeTakeover(AppState state, RealtimeSession session)
        : m_state(std::move(state))
        , m_session(std::move(session))
    {
    }

    void take_over(beast::tcp_stream stream, http::request<http::empty_body> request, std::string received) override
    {
        prepare_transport(stream);
        // The bare socket: the WebSocket needs none of tcp_stream's timer machinery on every write.
        WebSocketConnection<asio::ip::tcp::socket>::start(stream.release_socket(), std::move(request), std::move(received), m_state, m_session);
    }

    void take_over(beast::ssl_stream<beast::tcp_stream> stream, http::request<http::empty_body> request, std::string received) override
    {
        prepare_transport(beast::get_lowest_layer(stream));
        WebSocketConnection<beast::ssl_stream<beast::tcp_stream>>::start(std::move(stream), std::move(request), std::move(received), m_state, m_session);
    }

private:
    static void prepare_transport(beast::tcp_stream& transport)
    {
        // The HTTP session's request timers must not reach the WebSocket.
        transport.expires_never();
        // Realtime texts are small and wanted at once: no Nagle delay.
        boost::system::error_code ignored;
        transport.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    }

    AppState m_state;
    RealtimeSession m_session;
};

// Between two purge batches: changes that queued behind a batch run first,
// and the purge never holds the writer for long at a stretch.
constexpr std::chrono::milliseconds chat_purge_pause { 20 };

// Deletes expired chat rows in short write steps, off every request's path:
// the history read that found the purge due does not wait for it. Each
// batch passes the write gate as any change does (a restore waits for it,
// and it for a restore); a batch that fails ends this round, and the next
// history read after the purge interval starts another.
asio::awaitable<void> purge_chat_in_batches(std::shared_ptr<Database> database, std::shared_ptr<WriteGate> gate)
{
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        Result<std::size_t> deleted = std::size_t { 0 };
        try {
            auto entering = gate->enter_write();
            auto hold = co_await std::move(entering);
            auto batch = database->write([](DbConnection& db) { return purge_old_chat_batch(db, chat_purge_batch_rows); });
            deleted = co_await std::move(batch);
        } catch (std::exception const& error) {
            // The writer takes no changes any more (a failed flush, a full disk).
            log::warn(realtime_log_target, "chat purge stopped", { log::text("error", error.what()) });
            co_return;
        }
        if (!deleted) {
            log::warn(realtime_log_target, "chat purge batch failed", { log::text("error", deleted.error().debug_string()) });
            co_return;
        }
        if (*deleted < chat_purge_batch_rows)
            co_return;
        asio::steady_timer pause(executor, chat_purge_pause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

std::string_view first_header(Request const& request, http::field field)
{
    auto found = request.headers.find(field);
    return found == request.headers.end() ? std::string_view() : std::string_view(found->value());
}

} // namespace

std::optional<ApiError> upgrade_refusal(Request const& request)
{
    if (request.method != http::verb::get)
        return api_message::UpgradeMethod();
    if (!beast::http::token_list(first_header(request, http::field::connection)).exists("upgrade"))
        return api_message::UpgradeConnection();
    if (!boost::algorithm::iequals(first_header(request, http::field::upgrade), "websocket"))
        return api_message::UpgradeWebSocket();
    if (first_header(request, http::field::sec_websocket_version) != "13")
        return api_message::UpgradeVersion();
    if (request.headers.find(http::field::sec_websocket_key) == request.headers.end())
        return api_message::UpgradeKeyMissing();
    // Only an HTTP/1.1 connection can switch protocols.
    if (request.version != 11)
        return api_message::UpgradeUnavailable();
    return std::nullopt;
}

asio::awaitable<Result<Reply>> realtime_upgrade(AppState const& state, Request& request)
{
    if (auto refusal = upgrade_refusal(request))
        co_return std::move(*refusal);

    // Only the query carries the token here; an Authorization header is ignored.
    auto query = CO_TRY(read_query(request, { "token" }));
    auto token = query.text("token");
    if (!token || token->empty())
        co_return api_message::UpgradeTokenRequired();

    // Past the total bound the descriptors left are kept for HTTP: sign-in and every other route.
    if (!state.hub->has_room())
        co_return api_message::UpgradeBusy();
    // Before the lookup: a restore that replaces the database meanwhile ends this connection as it opens.
    auto const generation = state.hub->generation();
    auto found = co_await find_live_session(*state.db, *token);
    if (!found) {
        log::warn(realtime_log_target, "realtime auth failed", { log::display("e", found.error().debug_string()) });
        co_return api_message::UpgradeFailed();
    }
    if (!*found)
        co_return api_message::UpgradeInvalidToken();

    Reply reply;
    reply.status = http::status::switching_protocols;
    reply.takeover = std::make_shared<RealtimeTakeover>(state,
        RealtimeSession { std::move((*found)->user), session_key(*token), (*found)->expires_at, generation });
    co_return reply;
}

asio::awaitable<Result<Reply>> chat_history(AppState const& state, Request& request)
{
    auto caller_result = co_await authenticated_user(state, request);
    auto caller = CO_TRY(std::move(caller_result));
    auto query = CO_TRY(read_query(request, { "with", "limit" }));
    auto requested_limit = query.integer("limit");
    if (!requested_limit)
        co_return query_refusal(requested_limit.error().detail);
    auto limit = std::clamp(requested_limit->value_or(default_history_limit), min_history_limit, max_history_limit);
    auto with_user_id = query.text("with");

    // Expired rows go at most once a purge interval, in batches in the
    // background; the page itself is read on a reader and leaves expired
    // rows out, so history loops never queue on the writer ahead of
    // everyone's changes and never wait for a purge.
    if (state.hub->chat_purge_due()) {
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, purge_chat_in_batches(state.db, state.write_gate), asio::detached);
    }
    // One of the caller's turns on the shared readers (as every read route
    // takes): one user's history loops hold at most that share of them.
    auto taking = state.read_turns->take("user:" + caller.id);
    auto turn = co_await std::move(taking);
    // The page's JSON is written on the reader as well: up to 500 messages
    // of 12 KB are no work for a network thread.
    auto loading = state.db->read([&](DbConnection& db) -> Result<std::string> {
        auto messages = TRY(load_chat_history(db, caller.id, with_user_id, limit));
        // Selected newest first so the limit keeps the newest; answered oldest first.
        auto records = nlohmann::ordered_json::array();
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            records.push_back(it->to_record());
        return to_compact(records);
    });
    auto page_result = co_await std::move(loading);
    co_return json_reply(CO_TRY(std::move(page_result)));
}

asio::awaitable<Result<Reply>> mark_chat_read(AppState const& state, Request& request)
{
    // A read mark writes: it waits while a restore replaces the database, and
    // its session is looked up in whichever database is then in place.
    auto entering = state.write_gate->enter_write();
    auto hold = co_await std::move(entering);
    auto caller_result = co_await authenticated_user(state, request);
    auto caller = CO_TRY(std::move(caller_result));
    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto reader = RecordReader::create(body, "MarkReadRequest", { "thread_with", "up_to_message_id" });
    if (!reader)
        co_return json_data_refusal(reader.error().detail);
    auto thread_with = reader->optional_string("thread_with");
    if (!thread_with)
        co_return json_data_refusal(thread_with.error().detail);
    auto up_to_message_id = reader->required_string("up_to_message_id");
    if (!up_to_message_id)
        co_return json_data_refusal(up_to_message_id.error().detail);

    auto mark_result = co_await state.db->write([&](DbConnection& db) { return mark_thread_read(db, *up_to_message_id, caller.id, *thread_with); });
    auto mark = CO_TRY(std::move(mark_result));

    // An unknown message marks nothing and tells nobody; a found one tells the
    // caller's connections even when no row changed.
    if (mark.cut_off) {
        auto& senders = mark.sender_ids;
        std::sort(senders.begin(), senders.end());
        senders.erase(std::unique(senders.begin(), senders.end()), senders.end());
        auto text = std::make_shared<std::string const>(chat_read_message(caller.id, *thread_with, *mark.cut_off));
        for (auto const& sender_id : senders)
            state.hub->send_to_user(sender_id, text);
        state.hub->send_to_user(caller.id, text);
    }
    co_return json_reply(R"({"ok":true})");
}

Router realtime_router()
{
    Router router;
    router.get("/realtime", realtime_upgrade);
    router.get("/chat/history", chat_history);
    router.post("/chat/read", mark_chat_read);
    return router;
}

} // namespace velmora
