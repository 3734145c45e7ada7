#pragma once
// A reply that takes over its connection (the WebSocket upgrade). The HTTP
// session hands its stream, the request head and the bytes it had already
// read past the head (a client may send its first frames in the same packet
// as the upgrade) over and stops serving it.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <string>

namespace velmora {

class ConnectionTakeover {
public:
    virtual ~ConnectionTakeover() = default;
    // Called once, on the connection's executor, after the handler returned.
    virtual void take_over(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::empty_body> request,
        std::string received) = 0;
    virtual void take_over(boost::beast::ssl_stream<boost::beast::tcp_stream> stream, boost::beast::http::request<boost::beast::http::empty_body> request,
        std::string received) = 0;
};

} // namespace velmora
