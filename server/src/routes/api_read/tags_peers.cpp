#include "routes/api_read/tags_peers.hpp"

#include "auth/access.hpp"
#include "auth/extract.hpp"
#include "routes/api_read/records.hpp"
#include "routes/api_read/visibility.hpp"


namespace velmora::api_read {

nlohmann::ordered_json TagCount::to_record() const { return record_value(*this); }
nlohmann::ordered_json Peer::to_record() const { return record_value(*this); }

Result<std::vector<TagCount>> load_tag_counts(DbConnection& db, AuthUser const& user)
{
    auto ids = TRY(visible_notebook_ids(db, user));
    if (ids.empty())
        return std::vector<TagCount>();

    auto statement = TRY(db.prepare(
        "SELECT t.id, t.name, COUNT(DISTINCT nt.note_id) AS cnt FROM tags t JOIN note_tags nt ON nt.tag_id = t.id "
        "JOIN notes n ON n.id = nt.note_id WHERE n.notebook_id IN (SELECT value FROM json_each(?1)) AND n.is_deleted = 0 "
        "GROUP BY t.id, t.name ORDER BY t.name COLLATE NOCASE"));
    TRY(statement.bind(1, id_list_parameter(ids)));
    std::vector<TagCount> tags;
    while (TRY(statement.step()))
        tags.push_back(TagCount { TRY(statement.integer(0)), TRY(statement.text(1)), TRY(statement.integer(2)) });
    return tags;
}

Result<std::vector<Peer>> load_peers(DbConnection& db, std::string_view caller_id)
{
    auto statement = TRY(db.prepare(
        "SELECT id, display_name, role FROM users WHERE active = 1 AND role <> 'intake' AND id <> ?1 "
        "ORDER BY display_name COLLATE NOCASE"));
    TRY(statement.bind(1, caller_id));
    std::vector<Peer> peers;
    while (TRY(statement.step()))
        peers.push_back(Peer { TRY(statement.text(0)), TRY(statement.text(1)), TRY(statement.text(2)) });
    return peers;
}

asio::awaitable<Reply> list_tags(AppState const& state, Request&, AuthUser const& user)
{
    auto tags = co_await state.db->read([&](DbConnection& db) { return load_tag_counts(db, user); });
    co_return result_reply(tags);
}

asio::awaitable<Reply> list_peers(AppState const& state, Request&, AuthUser const& user)
{
    auto peers = co_await state.db->read([&](DbConnection& db) { return load_peers(db, user.id); });
    co_return result_reply(peers);
}

} // namespace velmora::api_read
