#pragma once
// A seeding builder for tests of sessions, access rules and sign-in: users,
// dockets, notes, docket and note grants, and sessions, each with defaults
// so a test names only what matters to it. Texts outside the schema's CHECK
// lists (a role "wizard", a grant "owner") are written with the checks
// switched off for that one insert, as only data written around them can be.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "auth/password.hpp"
#include "auth/session.hpp"
#include "db/database.hpp"
#include "realtime/hub.hpp"
#include "test_support/db_helpers.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Specs are filled with designated initializers naming only what a test
// needs; GCC warns about every member left to its default otherwise.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora::test {

// The Argon2 hash of `password`, computed once per test program.
inline std::string password_hash_for(std::string const& password)
{
    static std::mutex lock;
    static std::map<std::string, std::string> hashes;
    std::lock_guard guard(lock);
    auto found = hashes.find(password);
    if (found != hashes.end())
        return found->second;
    auto hash = must(hash_password(password));
    hashes.emplace(password, hash);
    return hash;
}

// An AppState over a migrated in-memory database with a hub; no data dir.
inline AppState make_test_state()
{
    AppState state;
    state.db = must(Database::open_in_memory());
    state.hub = Hub::create();
    return state;
}

struct SeedUser {
    std::string role = "doctor"; // any text; outside the four it bypasses the CHECK
    bool active = true;
    std::string email;        // default: "user<n>@clinic.test"
    std::string display_name; // default: "User <n>"
    std::string password_hash = "not-a-hash";
    std::optional<std::string> password; // when set, hashed into password_hash
};

struct SeedNotebook {
    std::optional<std::string> owner_user_id;
    std::int64_t is_shared = 0;
    std::optional<std::string> master_note_id;
    std::string name; // default: "Docket <n>"
};

struct SeedNote {
    std::int64_t notebook_id = 0;
    std::optional<std::string> created_by_user_id;
    std::string title = "Note";
    bool is_deleted = false;
    bool is_template = false;
};

struct SeedSession {
    std::optional<std::string> token;                   // default: a fresh random token
    std::string expires_at = "2200-01-01T00:00:00+00:00"; // any text, stored as is (nanosecond clocks end in 2262)
};

class Seed {
public:
    explicit Seed(DbConnection& db)
        : m_db(db)
    {
    }

    // The user as the session lookup would return it (an unknown role reads as intake).
    AuthUser user(SeedUser fields = {})
    {
        auto n = ++m_counter;
        AuthUser user;
        user.id = fmt::format("00000000-0000-4000-8000-{:012}", n);
        user.email = fields.email.empty() ? fmt::format("user{}@clinic.test", n) : fields.email;
        user.display_name = fields.display_name.empty() ? fmt::format("User {}", n) : fields.display_name;
        user.role = parse_role(fields.role).value_or(Role::Intake);
        auto hash = fields.password ? password_hash_for(*fields.password) : fields.password_hash;
        with_checks(parse_role(fields.role).has_value(), [&] {
            must(m_db.execute("INSERT INTO users (id, email, display_name, role, password_hash, active) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                user.id, user.email, user.display_name, fields.role, hash, std::int64_t(fields.active ? 1 : 0)));
        });
        return user;
    }

    std::int64_t notebook(SeedNotebook fields = {})
    {
        auto n = ++m_counter;
        must(m_db.execute("INSERT INTO notebooks (name, owner_user_id, is_shared, master_note_id) VALUES (?1, ?2, ?3, ?4)",
            fields.name.empty() ? fmt::format("Docket {}", n) : fields.name, fields.owner_user_id, fields.is_shared, fields.master_note_id));
        return m_db.last_insert_rowid();
    }

    std::string note(SeedNote fields)
    {
        auto n = ++m_counter;
        auto id = fmt::format("10000000-0000-4000-8000-{:012}", n);
        must(m_db.execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id, "
                          "is_template, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8)",
            id, fields.notebook_id, fields.title, id + ".md", std::string("2024-01-01T08:00:00+00:00"), fields.created_by_user_id,
            std::int64_t(fields.is_template), std::int64_t(fields.is_deleted)));
        return id;
    }

    void master_note(std::int64_t notebook_id, std::string const& note_id)
    {
        must(m_db.execute("UPDATE notebooks SET master_note_id = ?1 WHERE id = ?2", note_id, notebook_id));
    }

    // Any text; outside "read", "write", "admin", "limited" it bypasses the CHECK.
    void notebook_grant(std::int64_t notebook_id, std::string const& user_id, std::string const& permission)
    {
        bool known = permission == "read" || permission == "write" || permission == "admin" || permission == "limited";
        with_checks(known, [&] {
            must(m_db.execute("INSERT INTO notebook_acl (notebook_id, user_id, permission) VALUES (?1, ?2, ?3)", notebook_id, user_id, permission));
        });
    }

    // Any text; outside "read", "write" it bypasses the CHECK.
    void note_grant(std::string const& note_id, std::string const& user_id, std::string const& permission)
    {
        with_checks(permission == "read" || permission == "write", [&] {
            must(m_db.execute("INSERT INTO note_acl (note_id, user_id, permission) VALUES (?1, ?2, ?3)", note_id, user_id, permission));
        });
    }

    // Stores a session under the token's key; returns the token.
    std::string session(std::string const& user_id, SeedSession fields = {})
    {
        auto token = fields.token.value_or(new_session_token());
        must(insert_session(m_db, session_key(token), user_id, fields.expires_at, std::nullopt, std::nullopt));
        return token;
    }

private:
    template<class Insert>
    void with_checks(bool checks_hold, Insert&& insert)
    {
        if (checks_hold) {
            insert();
            return;
        }
        must(m_db.exec_batch("PRAGMA ignore_check_constraints = ON"));
        try {
            insert();
        } catch (...) {
            (void)m_db.exec_batch("PRAGMA ignore_check_constraints = OFF");
            throw;
        }
        must(m_db.exec_batch("PRAGMA ignore_check_constraints = OFF"));
    }

    DbConnection& m_db;
    int m_counter = 0;
};

} // namespace velmora::test
