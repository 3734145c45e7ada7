#include "routes/api_read/tags_peers.hpp"

#include "auth/extract.hpp"
#include "http/record_reply.hpp"
#include "store/peers.hpp"
#include "store/tags.hpp"

namespace velmora::api_read {

asio::awaitable<Result<Reply>> list_tags(AppState const& state, Request&, AuthUser const& user)
{
    auto tags = co_await state.db->read([&](DbConnection& db) { return store::load_tag_counts(db, user); });
    co_return result_reply(tags);
}

asio::awaitable<Result<Reply>> list_peers(AppState const& state, Request&, AuthUser const& user)
{
    auto peers = co_await state.db->read([&](DbConnection& db) { return store::load_peers(db, user.id); });
    co_return result_reply(peers);
}

} // namespace velmora::api_read
