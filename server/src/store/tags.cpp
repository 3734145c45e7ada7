/*
 * Counts live notes per tag over the notebooks a user may see. The notebook ids are fetched first,
 * then handed as one JSON parameter to a single grouped query.
 */
#include "store/tags.hpp"

#include "store/access.hpp"
#include "store/paging.hpp"

namespace velmora::store {

nlohmann::ordered_json TagCount::to_record() const { return record_value(*this); }

Result<std::vector<TagCount>> load_tag_counts(DbConnection& db, AuthUser const& user)
{
    auto ids = TRY(visible_notebook_ids(db, user));
    if (ids.empty())
        return std::vector<TagCount>();

    // The inner joins drop tags without a live note in these notebooks, so no count is 0.
    // json_each keeps the SQL text the same for any number of ids.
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

} // namespace velmora::store
