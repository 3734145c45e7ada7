/*
 * Runs an accept loop on its own thread and hands tests copies of what arrived. The constructor
 * already binds and listens, so port() and url() are valid and clients can queue before serve()
 * starts the thread. A connection carries at most one request: the header is read, the body is
 * pulled in chunks, the Request is stored, and the fixed reply is written. Storing comes before
 * replying, so a client that has its answer will find its request in requests(). The destructor
 * sets a flag and wakes the accept with a connection of its own.
 */
#pragma once
// A loopback HTTP server for the upload's tests: it keeps each request (its
// line, headers and body bytes) and answers a scripted status and body, one
// connection at a time. The discarding form counts the body's bytes and
// drops them, for uploads too large to keep.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

class HttpStub {
public:
    enum class Body { Keep, Discard };

    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
        std::string body;                                         // empty when discarded
        std::uint64_t body_size = 0;

        // The first header of that name (ASCII case ignored), or nullptr.
        std::string const* header(std::string_view name) const
        {
            for (auto const& [key, value] : headers)
                if (boost::beast::iequals(key, name))
                    return &value;
            return nullptr;
        }
    };

    // Listens at once; serve() starts answering (so a test may fork first).
    HttpStub(int status, std::string reply, Body body = Body::Keep, bool serve_now = true)
        : m_status(status)
        , m_reply(std::move(reply))
        , m_body(body)
        , m_acceptor(m_context, { boost::asio::ip::address_v4::loopback(), 0 })
    {
        if (serve_now)
            serve();
    }

    ~HttpStub()
    {
        // Set before the connection below, because run() looks at the flag right after accept and
        // then leaves without counting that connection.
        m_stopping = true;
        if (m_thread.joinable()) {
            // Wakes the blocked accept.
            boost::system::error_code ignored;
            boost::asio::ip::tcp::socket poke(m_context);
            poke.connect(m_acceptor.local_endpoint(), ignored);
            m_thread.join();
        }
    }

    // Call it once at most, and not after constructing with serve_now: assigning to a std::thread
    // that is still joinable ends the program.
    void serve()
    {
        m_thread = std::thread([this] { run(); });
    }

    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    std::vector<Request> requests() const
    {
        std::lock_guard guard(m_lock);
        return m_requests;
    }
    // Counted at accept, so a connection whose header cannot be read shows up here but not in
    // requests().
    std::size_t connections() const { return m_connections; }

private:
    void run()
    {
        namespace http = boost::beast::http;
        while (!m_stopping) {
            boost::system::error_code error;
            boost::asio::ip::tcp::socket socket(m_context);
            m_acceptor.accept(socket, error);
            if (error || m_stopping)
                return;
            ++m_connections;
            // Shared by the header and body reads, since reading the header may already take in
            // the first bytes of the body.
            boost::beast::flat_buffer buffer;
            http::request_parser<http::buffer_body> parser;
            // Lifts Beast's default limit on request bodies, which a 1 GiB upload would exceed.
            parser.body_limit(boost::none);
            http::read_header(socket, buffer, parser, error);
            if (error)
                continue;
            Request request;
            auto const& head = parser.get();
            request.method = std::string(head.method_string());
            request.target = std::string(head.target());
            for (auto const& field : head)
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            std::vector<char> chunk(64 * 1024);
            while (!parser.is_done()) {
                // Set afresh for each read, because the parser moves the pointer and lowers the
                // size as it fills the chunk.
                parser.get().body().data = chunk.data();
                parser.get().body().size = chunk.size();
                http::read(socket, buffer, parser, error);
                // Only says that the chunk is full, so it is cleared and the loop goes on.
                if (error == http::error::need_buffer)
                    error = {};
                if (error)
                    break;
                // After a read, size holds the room left over: 1,536 left of 65,536 means 64,000
                // bytes arrived.
                auto const got = chunk.size() - parser.get().body().size;
                request.body_size += got;
                if (m_body == Body::Keep)
                    request.body.append(chunk.data(), got);
            }
            {
                std::lock_guard guard(m_lock);
                m_requests.push_back(std::move(request));
            }
            // A body that broke off is still recorded with the bytes counted so far, but gets no
            // reply.
            if (error)
                continue;
            http::response<http::string_body> response(static_cast<http::status>(m_status), 11);
            response.set(http::field::content_type, "application/json");
            response.keep_alive(false);
            response.body() = m_reply;
            response.prepare_payload();
            http::write(socket, response, error);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        }
    }

    int const m_status;
    std::string const m_reply;
    Body const m_body;
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping { false };
    std::atomic<std::size_t> m_connections { 0 };
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
};

} // namespace velmora::test
