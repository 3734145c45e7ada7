#pragma once
// The other active staff a caller may chat with or share to.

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

struct Peer {
    std::string id;
    std::string display_name;
    std::string role; // as stored

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("id", id);
        field("display_name", display_name);
        field("role", role);
    }
    nlohmann::ordered_json to_record() const;
};

// Active users other than the caller and intake stations, by display name
// (NOCASE).
Result<std::vector<Peer>> load_peers(DbConnection& db, std::string_view caller_id);

} // namespace velmora::store
