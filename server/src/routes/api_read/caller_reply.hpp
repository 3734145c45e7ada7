#pragma once
// The read routes' one read step that also writes the reply.

#include "auth/extract.hpp"
#include "http/record_reply.hpp"

#include <utility>

namespace velmora::api_read {

// caller.read() whose step also makes the reply: `fn` loads a record or a
// list (or fails), and its JSON text is written on the reader as well, so a
// long list costs the network threads only its sending.
template<class Fn>
asio::awaitable<Result<Reply>> read_reply(CallerRead& caller, Fn fn)
{
    auto step = [&fn](DbConnection& db, AuthUser const& user) -> Result<Reply> { return result_reply(fn(db, user)); };
    auto reading = caller.read(std::move(step));
    co_return co_await std::move(reading);
}

} // namespace velmora::api_read
