#pragma once
// A reply that takes over its connection (the WebSocket upgrade). The HTTP
// session hands its stream and the request head over and stops serving it.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace velmora {

class ConnectionTakeover {
public:
    virtual ~ConnectionTakeover() = default;
    // Called once, on the connection's executor, after the handler returned.
    virtual void take_over(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::empty_body> request) = 0;
    virtual void take_over(boost::beast::ssl_stream<boost::beast::tcp_stream> stream, boost::beast::http::request<boost::beast::http::empty_body> request) = 0;
};

} // namespace velmora
