#include "routes/api_read/tags_peers.hpp"

#include "auth/extract.hpp"
#include "http/record_reply.hpp"
#include "store/peers.hpp"
#include "store/tags.hpp"

namespace velmora::api_read {

asio::awaitable<Result<Reply>> list_tags(AppState const&, Request&, CallerRead& caller)
{
    auto tags = co_await caller.read([](DbConnection& db, AuthUser const& user) { return store::load_tag_counts(db, user); });
    co_return result_reply(tags);
}

asio::awaitable<Result<Reply>> list_peers(AppState const&, Request&, CallerRead& caller)
{
    auto peers = co_await caller.read([](DbConnection& db, AuthUser const& user) { return store::load_peers(db, user.id); });
    co_return result_reply(peers);
}

} // namespace velmora::api_read
