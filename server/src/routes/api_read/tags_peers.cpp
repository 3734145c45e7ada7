/*
 * Answers the tag list and the peer list, each from one store read that read_reply runs for the
 * caller.
 */
#include "routes/api_read/tags_peers.hpp"

#include "auth/extract.hpp"
#include "routes/api_read/caller_reply.hpp"
#include "store/peers.hpp"
#include "store/tags.hpp"

namespace velmora::api_read {

asio::awaitable<Result<Reply>> list_tags(AppState const&, Request&, CallerRead& caller)
{
    // An asio awaitable starts only when awaited and cannot be copied, so the named one is moved
    // into co_await.
    auto reading = read_reply(caller, [](DbConnection& db, AuthUser const& user) { return store::load_tag_counts(db, user); });
    co_return co_await std::move(reading);
}

asio::awaitable<Result<Reply>> list_peers(AppState const&, Request&, CallerRead& caller)
{
    auto reading = read_reply(caller, [](DbConnection& db, AuthUser const& user) { return store::load_peers(db, user.id); });
    co_return co_await std::move(reading);
}

} // namespace velmora::api_read
