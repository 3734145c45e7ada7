#pragma once
// The read routes' one read step that also writes the reply, and the
// answer of a read kept from before.

#include "auth/extract.hpp"
#include "http/record_reply.hpp"
#include "kept_reads.hpp"

#include <optional>
#include <string_view>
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

// The reply of the read `caller`'s session made before under `kind` and
// `key`, when it still stands at `stamp` (kept_reads.hpp); the session then
// counts as looked up, since nothing could have ended it. Nothing otherwise.
inline std::optional<Reply> kept_reply(AppState const& state, CallerRead& caller, KeptReads::Kind kind, std::string_view key,
    std::optional<KeptReads::Stamp> const& stamp)
{
    if (!stamp)
        return std::nullopt;
    auto text = state.kept_reads->reply_text(caller.token(), kind, key, *stamp, state.config->data_dir);
    if (!text)
        return std::nullopt;
    caller.looked_up_in_step();
    return json_reply(std::move(*text));
}

} // namespace velmora::api_read
