#pragma once
// A small clinic on disk for the read and write API tests: a fresh data
// directory with server.db, users with live sessions, dockets, notes with
// body files and full-text rows, tags, grants and attachments with their
// blobs. Users, dockets, grants and sessions go through the shared Seed
// (fixture.hpp); this adds what has files or an index behind it. Builders
// take their fields with defaults so a test names only what matters to it.
// Requests run through the real layers (CORS, routing) of the route group
// under test, mounted under /api.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "auth/session.hpp"
#include "config.hpp"
#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "http/pipeline.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "realtime/hub.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Lower-case hex digest of `bytes`.
inline std::string digest_hex(EVP_MD const* kind, std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1)
        throw std::runtime_error("digest failed");
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Lower-case hex SHA-256 of `bytes`, the form attachment hashes take.
inline std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

struct UserFields {
    Role role = Role::Doctor;
    std::string display_name; // default: "User <n>"
    bool active = true;
};

struct NotebookFields {
    std::string name; // default: "Docket <n>"
    std::optional<std::string> owner_user_id;
    std::int64_t is_shared = 0;
    std::optional<std::string> patient_canonical_key;
};

struct NoteFields {
    std::int64_t notebook_id = 0;
    std::string title = "Note";
    // Written to <data_dir>/notes/<body_path>; nothing is written when absent.
    std::optional<std::string> body = std::string("Body text.");
    // Default: "<id>.md", as the server stores it.
    std::optional<std::string> body_path;
    std::optional<std::string> created_by_user_id;
    bool is_template = false;
    bool is_deleted = false;
    std::int64_t is_shared = 0;
    std::string created_at = "2024-01-01T08:00:00+00:00";
    std::string updated_at = "2024-01-01T08:00:00+00:00";
    std::vector<std::string> tags;
    bool index_in_search = true;
};

struct AttachmentFields {
    std::string note_id;
    std::string bytes = "attachment bytes";
    std::optional<std::string> filename = std::string("scan.png");
    std::string mime_type = "image/png";
    // Default: the SHA-256 of `bytes`.
    std::optional<std::string> hash;
    // Default: the hash, as the server names media files.
    std::optional<std::string> rel_path;
    bool write_blob = true;
};

class ContentFixture {
public:
    ContentFixture()
    {
        auto layout = data_dir_layout(m_dir.path());
        if (!layout)
            throw std::runtime_error(layout.error().message());
        auto config = std::make_shared<ServerConfig>();
        config->data_dir = m_dir.path();
        m_state.config = config;
        m_state.db = must(Database::open(database_path(m_dir.path())));
        m_state.hub = Hub::create();
        // The Seed keeps its own counter for unique ids, so it lives as long
        // as the fixture; every use below holds the database lock.
        m_connection = DbConnection(m_state.db->lock()->raw());
        m_seed = std::make_unique<Seed>(m_connection);
    }

    AppState const& state() const { return m_state; }
    std::filesystem::path const& data_dir() const { return m_dir.path(); }
    DbGuard lock() { return m_state.db->lock(); }

    // Runs `sql` (no parameters), failing the test on error.
    void exec(std::string const& sql)
    {
        auto db = lock();
        must(db->exec_batch(sql));
    }

    // The first column of the first row of `sql` as text: "<no row>" when
    // there is none, "<null>" for NULL.
    std::string query_text(std::string const& sql)
    {
        auto db = lock();
        auto statement = must(db->prepare(sql));
        if (!must(statement.step()))
            return "<no row>";
        return statement.is_null(0) ? "<null>" : must(statement.text(0));
    }
    // The same for an integer (a count), which must be there.
    std::int64_t query_count(std::string const& sql)
    {
        auto db = lock();
        auto statement = must(db->prepare(sql));
        must(statement.step());
        return must(statement.integer(0));
    }

    // The id of the tag `name`, which add_note has created.
    std::int64_t tag_id(std::string const& name)
    {
        auto db = lock();
        auto statement = must(db->prepare("SELECT id FROM tags WHERE name = ?1"));
        must(statement.bind(1, name));
        if (!must(statement.step()))
            throw std::runtime_error("no tag " + name);
        return must(statement.integer(0));
    }

    // ---- builders ----

    AuthUser add_user(UserFields fields = {})
    {
        auto db = lock();
        return m_seed->user({ .role = std::string(role_text(fields.role)), .active = fields.active, .display_name = fields.display_name });
    }

    // A live session token for `user`.
    std::string sign_in(AuthUser const& user)
    {
        auto db = lock();
        return m_seed->session(user.id);
    }

    std::int64_t add_notebook(NotebookFields fields = {})
    {
        auto db = lock();
        auto id = m_seed->notebook({ .owner_user_id = fields.owner_user_id, .is_shared = fields.is_shared, .name = fields.name });
        if (fields.patient_canonical_key)
            must(db->execute("UPDATE notebooks SET patient_canonical_key = ? WHERE id = ?", *fields.patient_canonical_key, id));
        return id;
    }

    void set_master_note(std::int64_t notebook_id, std::string const& note_id)
    {
        auto db = lock();
        m_seed->master_note(notebook_id, note_id);
    }

    std::string add_note(NoteFields fields)
    {
        // Its own id range: the Seed's notes and these never meet.
        auto n = ++m_note_counter;
        auto id = fmt::format("20000000-0000-4000-8000-{:012}", n);
        auto body_path = fields.body_path.value_or(id + ".md");
        // Every note the server writes has its body file; a test names its
        // own path to see one that does not.
        if (fields.body || !fields.body_path)
            m_dir.write_file(std::filesystem::path("notes") / body_path, fields.body.value_or(""));
        auto db = lock();
        must(db->execute("INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id, "
                         "is_template, is_shared, is_deleted, preview) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, substr(?, 1, 300))",
            id, fields.notebook_id, fields.title, body_path, fields.created_at, fields.updated_at, fields.created_by_user_id,
            std::int64_t(fields.is_template), fields.is_shared, std::int64_t(fields.is_deleted), fields.body.value_or("")));
        if (fields.index_in_search) {
            must(db->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, ?, ? FROM notes WHERE id = ?",
                fields.title, fields.body.value_or(""), id));
        }
        for (auto const& tag : fields.tags) {
            must(db->execute("INSERT OR IGNORE INTO tags (name) VALUES (?)", tag));
            must(db->execute("INSERT INTO note_tags (note_id, tag_id) SELECT ?, id FROM tags WHERE name = ?", id, tag));
        }
        return id;
    }

    // permission: "read", "write", "admin" or "limited".
    void grant_notebook(std::int64_t notebook_id, AuthUser const& user, std::string const& permission)
    {
        auto db = lock();
        m_seed->notebook_grant(notebook_id, user.id, permission);
    }

    // permission: "read" or "write".
    void grant_note(std::string const& note_id, AuthUser const& user, std::string const& permission)
    {
        auto db = lock();
        m_seed->note_grant(note_id, user.id, permission);
    }

    struct AddedAttachment {
        std::int64_t id;
        std::string hash;
    };

    AddedAttachment add_attachment(AttachmentFields fields)
    {
        auto hash = fields.hash.value_or(sha256_hex(fields.bytes));
        auto rel_path = fields.rel_path.value_or(hash);
        if (fields.write_blob)
            m_dir.write_file(std::filesystem::path("media") / rel_path, fields.bytes);
        auto db = lock();
        must(db->execute("INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) VALUES (?, ?, ?, ?, ?, ?)",
            fields.note_id, hash, fields.mime_type, fields.filename, std::int64_t(fields.bytes.size()), rel_path));
        return { db->last_insert_rowid(), hash };
    }

    // ---- requests ----

    // Mounts `routes` under /api behind the real request layers.
    void serve(Router routes)
    {
        Router root;
        root.nest("/api", routes);
        m_pipeline = std::make_unique<Pipeline>(m_state, std::move(root));
    }

    // Sends `method target` with the session `token` as bearer (none when
    // empty) and, when given, a JSON body.
    Reply request(http::verb method, std::string target, std::string const& token = {}, std::optional<std::string> json = {})
    {
        std::optional<std::string> content_type;
        if (json)
            content_type = "application/json";
        return request_with_body(method, std::move(target), token, content_type, json.value_or(std::string()));
    }
    // As request(), with any body and content type (none when absent).
    Reply request_with_body(http::verb method, std::string target, std::string const& token,
        std::optional<std::string> const& content_type, std::string body)
    {
        if (!m_pipeline)
            throw std::logic_error("serve() a router first");
        auto request = make_request(method, std::move(target), std::move(body));
        if (content_type)
            request.headers.set(http::field::content_type, *content_type);
        if (!token.empty())
            request.headers.set(http::field::authorization, "Bearer " + token);
        return send(request);
    }
    Reply get(std::string target, std::string const& token = {}) { return request(http::verb::get, std::move(target), token); }

    // Sends a request the test built itself (body, headers).
    Reply send(Request& request)
    {
        if (!m_pipeline)
            throw std::logic_error("serve() a router first");
        boost::asio::io_context context;
        std::optional<Reply> reply;
        std::exception_ptr failure;
        boost::asio::co_spawn(context, m_pipeline->handle(request), [&](std::exception_ptr error, Reply result) {
            failure = error;
            if (!error)
                reply = std::move(result);
        });
        context.run_for(std::chrono::seconds(10));
        if (failure)
            std::rethrow_exception(failure);
        if (!reply)
            throw std::runtime_error("request did not finish in time");
        // A streamed reply's body is its pieces or its file, as the server
        // writes them on the wire; a stream that fails leaves the body
        // unfinished and is a failed request here.
        if (reply->stream) {
            std::optional<std::string> streamed;
            boost::asio::co_spawn(context, drain_stream(reply->stream), [&](std::exception_ptr error, std::optional<std::string> body) {
                failure = error;
                streamed = std::move(body);
            });
            context.restart();
            context.run_for(std::chrono::seconds(10));
            if (failure)
                std::rethrow_exception(failure);
            if (!streamed)
                throw std::runtime_error("streamed reply failed or did not finish in time");
            reply->body = std::move(*streamed);
        }
        if (reply->file) {
            std::ifstream file(reply->file->path, std::ios::binary);
            reply->body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return std::move(*reply);
    }

private:
    static boost::asio::awaitable<std::optional<std::string>> drain_stream(std::shared_ptr<BodyStream> stream)
    {
        std::string body;
        for (;;) {
            auto piece = co_await stream->next();
            if (!piece)
                co_return std::nullopt;
            if (piece->empty())
                co_return body;
            body += *piece;
        }
    }

    TempDir m_dir;
    AppState m_state;
    DbConnection m_connection { nullptr };
    std::unique_ptr<Seed> m_seed;
    std::unique_ptr<Pipeline> m_pipeline;
    int m_note_counter = 0;
};

// The reply body parsed as JSON (keys in their written order).
inline nlohmann::ordered_json body_json(Reply const& reply)
{
    return nlohmann::ordered_json::parse(reply.body);
}

// The reply's headers as name/value pairs in their order.
inline std::vector<std::pair<std::string, std::string>> header_list(Reply const& reply)
{
    std::vector<std::pair<std::string, std::string>> headers;
    for (auto const& field : reply.headers)
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

} // namespace velmora::test
