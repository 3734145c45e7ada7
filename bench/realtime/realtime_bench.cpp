// Realtime load: N WebSocket connections as N users against a fresh server.
// Measures, per N: all-staff broadcast deliveries per second and delivery
// latency for a stream of messages from one sender; the round trip of a
// direct message and its reply; and the server's resident memory per idle
// connection.
//
//   velmora-realtime-bench [--server PATH] [--connections 50,500]
//                          [--messages 10000] [--window 8] [--round-trips 1000]
//                          [--client-threads 4]

#include "bench_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

// Defaults for the command line; the server path is compiled in by the build. `window` caps how
// many broadcasts the sender may have without their echo.
struct Settings {
    std::string server = VELMORA_SERVER_BINARY;
    std::vector<std::size_t> connection_counts { 50, 500 };
    int messages = 10'000;
    int window = 8;
    int round_trips = 1'000;
    int client_threads = 4;
};

// Send and receive times are both taken in this process, so differences on the steady clock are
// true durations, unaffected by changes to the system time.
std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bodies carry their kind, a sequence number and the send time: "b:<seq>:<ns>".
struct Stamp {
    char kind;
    std::int64_t sequence;
    std::int64_t sent_ns;
};

// The result holds no quotes or backslashes. chat_send relies on that to insert it into JSON
// unescaped, and read_stamp to find its end at the next quote.
std::string stamp_body(char kind, std::int64_t sequence)
{
    return fmt::format("{}:{}:{}", kind, sequence, now_ns());
}

// Finds the body of a chat.msg without a full JSON parse: millions of these arrive.
std::optional<Stamp> read_stamp(std::string_view text)
{
    // The keys are matched as literal text, so this depends on the server writing JSON without
    // spaces around the colons.
    if (text.find(R"("type":"chat.msg")") == std::string_view::npos)
        return std::nullopt;
    constexpr std::string_view key = R"("body":")";
    auto at = text.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto body = text.substr(at + key.size());
    body = body.substr(0, body.find('"'));
    Stamp stamp {};
    // The shortest stamp, such as "b:0:1", has five characters.
    if (body.size() < 5 || body[1] != ':')
        return std::nullopt;
    stamp.kind = body[0];
    // In "b:12:900" the second colon is at index 4, so the sequence is read from "12" and the send
    // time from "900".
    auto second_colon = body.find(':', 2);
    std::from_chars(body.data() + 2, body.data() + second_colon, stamp.sequence);
    std::from_chars(body.data() + second_colon + 1, body.data() + body.size(), stamp.sent_ns);
    return stamp;
}

// The user_id inside the message's "from" object.
std::string_view sender_id(std::string_view text)
{
    // Starting the search at the "from" object skips a user_id that comes earlier in the message.
    // The returned view points into `text`, so it is valid only until the read buffer is consumed.
    // A missing field gives an empty view, which matches no seeded user.
    auto from = text.find(R"("from":{)");
    if (from == std::string_view::npos)
        return {};
    constexpr std::string_view key = R"("user_id":")";
    auto at = text.find(key, from);
    if (at == std::string_view::npos)
        return {};
    auto id = text.substr(at + key.size());
    return id.substr(0, id.find('"'));
}

// Without `to` the message is a broadcast to all staff. Both strings are inserted unescaped, so
// pass only ids and stamps. Doubled braces are fmt's way of writing a single one.
std::string chat_send(std::optional<std::string> const& to, std::string const& body)
{
    if (to)
        return fmt::format(R"({{"type":"chat.send","to":"{}","body":"{}"}})", *to, body);
    return fmt::format(R"({{"type":"chat.send","body":"{}"}})", body);
}

// Returns milliseconds from nanosecond samples, or 0 when there are none. It reorders the vector,
// since nth_element only puts the wanted element in place instead of sorting everything. With 1000
// samples, 0.99 picks index 989 (0.99 * 999 = 989.01, cut down).
double percentile(std::vector<std::int64_t>& samples, double fraction)
{
    if (samples.empty())
        return 0;
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return static_cast<double>(samples[index]) / 1e6;
}

// One connection: reads everything, records broadcast latencies, echoes and
// direct-message replies. Each runs on its own strand.
struct Client {
    // The stream and the timer share one strand, and the coroutines are spawned on it too, so the
    // reading and sending coroutines of a client never run at the same moment and need no lock
    // between them.
    Client(asio::any_io_executor strand, std::string user_id)
        : ws(strand)
        , user_id(std::move(user_id))
        , wakeup(strand, asio::steady_timer::time_point::max())
    {
    }

    websocket::stream<beast::tcp_stream> ws;
    std::string user_id;
    std::vector<std::int64_t> broadcast_latencies;
    // Makes the welcome count once per client, and spares later messages the search for it.
    bool welcomed = false;
    // Sender side: broadcast echoes not yet back; direct-message replies seen.
    int outstanding = 0;
    std::int64_t replies = 0;
    std::vector<std::int64_t> round_trips;
    // Replying side: where to answer direct messages.
    std::optional<std::string> reply_to;
    // Used as a signal, not a clock: it is set to never expire, and cancelling it wakes the
    // coroutine waiting on it.
    asio::steady_timer wakeup;
};

// Totals over all connections. They are atomic because clients on different strands update them
// from several threads while the main thread polls them.
struct Shared {
    std::atomic<std::size_t> welcomes { 0 };
    std::atomic<std::size_t> deliveries { 0 };
    std::atomic<std::int64_t> last_delivery_ns { 0 };
    std::atomic<std::size_t> failures { 0 };
};

// Handles one message at a time until the connection fails or closes. It drives the other
// coroutines: echoes free the sender's window, and replies let the asker go on.
asio::awaitable<void> read_loop(std::shared_ptr<Client> client, Shared& shared)
{
    beast::flat_buffer buffer;
    for (;;) {
        // as_tuple hands errors back as a value, so a closed connection ends the loop without an
        // exception.
        auto [ec, size] = co_await client->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        std::string_view text(static_cast<char const*>(buffer.data().data()), buffer.size());
        // Taken before the text is searched, so the client's own parsing does not count towards
        // the latency of this message.
        auto received_ns = now_ns();
        if (!client->welcomed && text.find(R"("type":"welcome")") != std::string_view::npos) {
            client->welcomed = true;
            shared.welcomes++;
        } else if (auto stamp = read_stamp(text)) {
            // The server also sends a message back to its author. That echo frees a window slot
            // but is not counted as a delivery.
            bool own = sender_id(text) == client->user_id;
            if (stamp->kind == 'b') {
                if (own) {
                    client->outstanding--;
                    // The counter is changed before the cancel, so the woken coroutine sees the
                    // new value when it checks its condition again.
                    client->wakeup.cancel();
                } else {
                    client->broadcast_latencies.push_back(received_ns - stamp->sent_ns);
                    shared.deliveries++;
                    shared.last_delivery_ns = received_ns;
                }
            } else if (stamp->kind == 'd' && !own && client->reply_to) {
                // The reply carries the question's sequence and send time unchanged: "d:7:1000" is
                // answered with "r:7:1000". If it arrives at 1600, the asker records 600 ns for
                // the whole trip, and the replier's clock plays no part.
                auto reply = chat_send(client->reply_to, fmt::format("r:{}:{}", stamp->sequence, stamp->sent_ns));
                // Awaited inside the read loop, so the replier starts no second write before this
                // one ends; a Beast stream allows only one write at a time.
                auto [write_error, written] = co_await client->ws.async_write(asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
                if (write_error)
                    co_return;
            } else if (stamp->kind == 'r' && !own) {
                client->round_trips.push_back(received_ns - stamp->sent_ns);
                client->replies++;
                client->wakeup.cancel();
            }
        }
        // async_read appends to the buffer, so without this the next message would follow the old
        // one and be searched together with it. `text` is dead from here on.
        buffer.consume(buffer.size());
    }
}

// Takes one client from connecting through the whole life of its connection. A failure to connect
// or shake hands is counted here; success is counted by read_loop when the welcome arrives, so an
// open socket alone is not enough.
asio::awaitable<void> open_client(std::shared_ptr<Client> client, unsigned short port, std::string token, Shared& shared)
{
    auto& tcp = client->ws.next_layer();
    auto [connect_error] = co_await tcp.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
        asio::as_tuple(asio::use_awaitable));
    if (connect_error) {
        shared.failures++;
        co_return;
    }
    // Turns off Nagle's algorithm, which could hold back small frames and add its delay to the
    // measured latency.
    tcp.socket().set_option(asio::ip::tcp::no_delay(true));
    auto [handshake_error] = co_await client->ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/api/realtime?token=" + token,
        asio::as_tuple(asio::use_awaitable));
    if (handshake_error) {
        shared.failures++;
        co_return;
    }
    co_await read_loop(client, shared);
}

// Waits (on the client's strand) until `done()` holds; the read loop wakes it.
template<class Done>
asio::awaitable<void> wait_until(Client& client, Done done)
{
    // The condition is checked again after each wake-up, because echoes and replies cancel the
    // same timer. No wake-up is lost between the check and the wait: nothing is suspended there,
    // and the read loop runs on the same strand.
    while (!done()) {
        client.wakeup.expires_at(asio::steady_timer::time_point::max());
        co_await client.wakeup.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// Sends the stream with at most `window` messages in flight. With a window of 8, the ninth message
// waits until an echo has come back.
asio::awaitable<void> broadcast_stream(std::shared_ptr<Client> sender, int messages, int window)
{
    for (int sequence = 0; sequence < messages; ++sequence) {
        co_await wait_until(*sender, [&] { return sender->outstanding < window; });
        // Stamped after the wait for a free slot, so the latency leaves out the time a message was
        // held back here.
        auto text = chat_send(std::nullopt, stamp_body('b', sequence));
        // Counted before the write, because the echo can be read while the write is still
        // suspended and would otherwise lower the count first.
        sender->outstanding++;
        auto [ec, size] = co_await sender->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
    }
}

// Asks one question at a time, so each sample is a round trip without queueing behind the asker's
// other questions.
asio::awaitable<void> direct_round_trips(std::shared_ptr<Client> asker, std::string to, int count)
{
    for (int sequence = 0; sequence < count; ++sequence) {
        auto text = chat_send(to, stamp_body('d', sequence));
        auto [ec, size] = co_await asker->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        // `replies` is a count and `sequence` starts at 0, so question 0 waits for a count of 1.
        co_await wait_until(*asker, [&] { return asker->replies > sequence; });
    }
}

// Blocks the calling thread and polls every millisecond; returns false once the limit has passed.
// It must not be called from a thread that runs the io_context, whose work it waits for.
template<class Done>
bool wait_for(Done done, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs the whole measurement for one connection count on a server of its own. The phases follow
// each other, so idle memory is read before any chat traffic and direct messages start only after
// the broadcast wait ends.
void run_one(Settings const& settings, std::size_t connection_count)
{
    // The process id and the count keep the directories of parallel and successive runs apart;
    // leftovers under the same name are removed first.
    auto data_dir = std::filesystem::temp_directory_path() / fmt::format("velmora-bench-{}-{}", ::getpid(), connection_count);
    std::filesystem::remove_all(data_dir);
    std::filesystem::create_directories(data_dir);
    auto users = velmora::bench::seed_users(data_dir, connection_count);
    velmora::bench::ServerUnderTest server(settings.server, data_dir);

    // Gives the server a moment to finish starting before the memory baseline is read.
    std::this_thread::sleep_for(300ms);
    auto resident_before = server.resident_bytes();

    asio::io_context io;
    // Keeps io.run() from returning while there is nothing to do, as the threads start before the
    // first coroutine is spawned.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < settings.client_threads; ++i)
        threads.emplace_back([&io] { io.run(); });

    Shared shared;
    std::vector<std::shared_ptr<Client>> clients;
    auto connect_started = std::chrono::steady_clock::now();
    for (auto const& user : users) {
        auto client = std::make_shared<Client>(asio::make_strand(io), user.id);
        clients.push_back(client);
        asio::co_spawn(client->ws.get_executor(), open_client(client, server.port(), user.token, shared), asio::detached);
    }
    // Failures count towards the total, so a refused connection ends the wait early instead of
    // using up the 60 seconds.
    bool connected = wait_for([&] { return shared.welcomes + shared.failures >= connection_count; }, 60s);
    auto connect_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - connect_started).count();
    if (!connected || shared.failures > 0)
        throw std::runtime_error(fmt::format("only {} of {} connections opened", shared.welcomes.load(), connection_count));

    // Let the presence.joined fan-out of the opening settle, then measure idle memory.
    std::this_thread::sleep_for(1s);
    auto resident_idle = server.resident_bytes();

    // Broadcast from one sender to every other user.
    auto sender = clients[0];
    // The sender is not among its own receivers: 10000 messages over 50 connections give 10000 *
    // 49 = 490000 deliveries.
    auto expected = static_cast<std::size_t>(settings.messages) * (connection_count - 1);
    auto stream_started_ns = now_ns();
    asio::co_spawn(sender->ws.get_executor(), broadcast_stream(sender, settings.messages, settings.window), asio::detached);
    bool delivered = wait_for([&] { return shared.deliveries >= expected; }, 300s);
    // Measured up to the last delivery, not to the end of wait_for, so neither the polling
    // interval nor a timeout stretches the figure.
    auto stream_seconds = static_cast<double>(shared.last_delivery_ns - stream_started_ns) / 1e9;

    std::vector<std::int64_t> latencies;
    latencies.reserve(expected);
    // The read loops are quiet now; their vectors are read once.
    for (auto const& client : clients)
        latencies.insert(latencies.end(), client->broadcast_latencies.begin(), client->broadcast_latencies.end());

    // Direct messages between two users: ask, reply, measure.
    auto asker = clients[1 % clients.size()];
    // main insists on three connections, so the sender, asker and replier are clients 0, 1 and 2,
    // and no one takes two roles.
    auto replier = clients[2 % clients.size()];
    // Has to be set before the first question goes out, since the read loop answers only when it
    // is filled.
    replier->reply_to = asker->user_id;
    asio::co_spawn(asker->ws.get_executor(), direct_round_trips(asker, replier->user_id, settings.round_trips), asio::detached);
    bool answered = wait_for([&] { return asker->replies >= settings.round_trips; }, 120s);
    auto round_trips = asker->round_trips;

    fmt::print("N = {} connections (one user each); connected in {:.2f} s\n", connection_count, connect_seconds);
    fmt::print("  broadcast: {} messages x {} receivers = {} deliveries{} in {:.2f} s: {:.0f} deliveries/s\n",
        settings.messages, connection_count - 1, shared.deliveries.load(), delivered ? "" : " (INCOMPLETE)", stream_seconds,
        static_cast<double>(shared.deliveries.load()) / stream_seconds);
    fmt::print("  delivery latency (sender window {}): p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms\n",
        settings.window, percentile(latencies, 0.50), percentile(latencies, 0.99), percentile(latencies, 1.0));
    fmt::print("  direct message round trip ({}{}): p50 {:.3f} ms, p99 {:.3f} ms\n",
        round_trips.size(), answered ? "" : ", INCOMPLETE", percentile(round_trips, 0.50), percentile(round_trips, 0.99));
    // The difference is taken in floating point, so a server that shrank shows a negative figure
    // instead of wrapping around. A growth of 10 MiB over 500 connections prints as 20.5 KiB each.
    fmt::print("  server resident memory: {:.1f} MiB before, {:.1f} MiB with {} idle connections: {:.1f} KiB per connection\n\n",
        static_cast<double>(resident_before) / (1 << 20), static_cast<double>(resident_idle) / (1 << 20), connection_count,
        (static_cast<double>(resident_idle) - static_cast<double>(resident_before)) / static_cast<double>(connection_count) / 1024);
    std::fflush(stdout);

    for (auto const& client : clients) {
        asio::post(client->ws.get_executor(), [client] {
            beast::error_code ignored;
            client->ws.next_layer().socket().close(ignored);
            client->wakeup.cancel();
        });
    }
    work.reset();
    // Makes run() return in every thread without waiting for the coroutines to end, so the joins
    // below do not hang on a pending read.
    io.stop();
    for (auto& thread : threads)
        thread.join();
    std::filesystem::remove_all(data_dir);
}

// "50,500" gives 50, then 500. Without a comma, substr takes the rest and the loop ends; empty
// text gives no counts.
std::vector<std::size_t> parse_counts(std::string_view text)
{
    std::vector<std::size_t> counts;
    while (!text.empty()) {
        auto comma = text.find(',');
        counts.push_back(std::stoul(std::string(text.substr(0, comma))));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return counts;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    // Options come as pairs of name and value, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        std::string value = argv[i + 1];
        if (option == "--server")
            settings.server = value;
        else if (option == "--connections")
            settings.connection_counts = parse_counts(value);
        else if (option == "--messages")
            settings.messages = std::stoi(value);
        else if (option == "--window")
            settings.window = std::stoi(value);
        else if (option == "--round-trips")
            settings.round_trips = std::stoi(value);
        else if (option == "--client-threads")
            settings.client_threads = std::stoi(value);
        else {
            std::cerr << "unknown option " << option << "\n";
            // Exit status 2 means an unknown option, 1 a failed run.
            return 2;
        }
    }
    try {
        for (auto count : settings.connection_counts) {
            // The direct-message phase needs an asker and a replier besides the broadcast sender.
            if (count < 3)
                throw std::runtime_error("at least 3 connections are needed");
            run_one(settings, count);
        }
    } catch (std::exception const& error) {
        std::cerr << "velmora-realtime-bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
