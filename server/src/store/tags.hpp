#pragma once
// The tag list with live-note counts over the dockets a caller may list.

#include "auth/auth_user.hpp"
#include "core/record_json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::store {

struct TagCount {
    std::int64_t id = 0;
    std::string name;
    std::int64_t note_count = 0;

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("name", name);
        field("note_count", note_count);
    }
    nlohmann::ordered_json to_record() const;
};

// Tags of live notes (templates included) in every docket the caller can
// list, each note counted once, by name (NOCASE). The counts cover whole
// dockets, also where the caller is only a limited user.
Result<std::vector<TagCount>> load_tag_counts(DbConnection& db, AuthUser const& user);

} // namespace velmora::store
