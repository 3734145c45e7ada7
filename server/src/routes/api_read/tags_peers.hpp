#pragma once
// The tag list with live-note counts and the list of other active staff.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "routes/api_read/records.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora::api_read {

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

// Tags of live notes (templates included) in every docket the caller can
// list, each note counted once, by name (NOCASE). The counts cover whole
// dockets, also where the caller is only a limited user. Takes the lock.
Result<std::vector<TagCount>> load_tag_counts(DbConnection& db, AuthUser const& user);

// Active users other than the caller and intake stations, by display name
// (NOCASE). Takes the lock.
Result<std::vector<Peer>> load_peers(DbConnection& db, std::string_view caller_id);

// GET /tags and GET /users/peers.
asio::awaitable<Reply> list_tags(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Reply> list_peers(AppState const& state, Request& request, AuthUser const& user);

} // namespace velmora::api_read
