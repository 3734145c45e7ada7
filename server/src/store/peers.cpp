/*
 * Reads the caller's possible peers in one query and writes each as JSON from the field list in
 * its visit_fields.
 */
#include "store/peers.hpp"

namespace velmora::store {

nlohmann::ordered_json Peer::to_record() const { return record_value(*this); }

Result<std::vector<Peer>> load_peers(DbConnection& db, std::string_view caller_id)
{
    auto statement = TRY(db.prepare(
        "SELECT id, display_name, role FROM users WHERE active = 1 AND role <> 'intake' AND id <> ?1 "
        "ORDER BY display_name COLLATE NOCASE"));
    TRY(statement.bind(1, caller_id));
    std::vector<Peer> peers;
    // Columns are read by position, so the SELECT must keep the order id, display_name, role.
    while (TRY(statement.step()))
        peers.push_back(Peer { TRY(statement.text(0)), TRY(statement.text(1)), TRY(statement.text(2)) });
    return peers;
}

} // namespace velmora::store
