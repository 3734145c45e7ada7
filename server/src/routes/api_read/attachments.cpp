#include "routes/api_read/attachments.hpp"

#include "auth/access.hpp"
#include "auth/extract.hpp"
#include "blob/stored_files.hpp"
#include "db/data_dir.hpp"
#include "http/extract.hpp"
#include "logging.hpp"
#include "blob/stored_files.hpp"

#include <fmt/format.h>

#include <vector>

namespace velmora::api_read {

namespace {

constexpr std::string_view log_target = "velmora_server::routes::api_read";

ApiError attachment_not_found(std::int64_t attachment_id)
{
    return ApiError::NotFound(fmt::format("attachment {}", attachment_id));
}

ApiError hash_not_found(std::string_view hash)
{
    return ApiError::NotFound(fmt::format("attachment hash {}", hash));
}

struct HashRow {
    DownloadTarget target;
    std::string note_id;
    bool is_template = false;
};

// Opens the blob of `target` for a streamed reply; a failure is logged with
// `warn_message` and answered NotFound `missing_detail`.
Result<blob::StoredFile> open_blob(std::filesystem::path const& data_dir, DownloadTarget const& target,
    std::string_view warn_message, std::string missing_detail)
{
    auto media = media_dir(data_dir);
    auto path = blob::resolve_stored_path(media, target.rel_path);
    // A path outside the media folder is never opened and reads as missing.
    auto failure = std::make_error_code(std::errc::no_such_file_or_directory);
    if (path) {
        auto file = blob::open_for_reply(*path);
        if (file)
            return std::move(*file);
        failure = file.error();
    }
    // Logged as the path it would have been, also when outside the folder.
    auto shown = path ? *path : media / target.rel_path;
    log::warn(log_target, warn_message,
        { log::display("abs", fmt::format("{:?}", shown.string())), log::text("e", failure.message()) });
    return ApiError::NotFound(std::move(missing_detail));
}

} // namespace

Result<DownloadTarget> find_attachment(DbConnection& db, AuthUser const& user, std::int64_t attachment_id)
{
    auto row = TRY(db.prepare(
        "SELECT a.rel_path, a.mime_type, a.filename, n.id, n.is_template "
        "FROM attachments a JOIN notes n ON n.id = a.note_id WHERE a.id = ?1"));
    TRY(row.bind(1, attachment_id));
    if (!TRY(row.step()))
        return attachment_not_found(attachment_id);
    DownloadTarget target;
    target.rel_path = TRY(row.text(0));
    target.mime_type = TRY(row.text(1));
    target.filename = TRY(row.optional_text(2));
    auto note_id = TRY(row.text(3));
    bool is_template = TRY(row.boolean(4));

    if (!(is_template && policy::template_open(policy::TemplateRoute::DownloadById, user.role))) {
        auto access = TRY(note_access(db, user, note_id));
        if (!access)
            return attachment_not_found(attachment_id);
    }
    // The note's deleted flag is not consulted: its files stay readable.
    return target;
}

Result<DownloadTarget> find_attachment_by_hash(DbConnection& db, AuthUser const& user, std::string_view hash)
{
    auto statement = TRY(db.prepare(
        "SELECT a.rel_path, a.mime_type, a.filename, a.note_id, n.is_template "
        "FROM attachments a JOIN notes n ON n.id = a.note_id WHERE a.hash = ?1"));
    TRY(statement.bind(1, hash));
    // Every row is fetched before any is judged: note_access runs its own
    // statements on the same connection.
    std::vector<HashRow> rows;
    while (TRY(statement.step())) {
        HashRow row;
        row.target.rel_path = TRY(statement.text(0));
        row.target.mime_type = TRY(statement.text(1));
        row.target.filename = TRY(statement.optional_text(2));
        row.note_id = TRY(statement.text(3));
        row.is_template = TRY(statement.boolean(4));
        rows.push_back(std::move(row));
    }
    for (auto& row : rows) {
        if (row.is_template && policy::template_open(policy::TemplateRoute::DownloadByHash, user.role))
            return std::move(row.target);
        auto access = TRY(note_access(db, user, row.note_id));
        if (access)
            return std::move(row.target);
    }
    return hash_not_found(hash);
}

bool is_hash_form(std::string_view hash)
{
    if (hash.size() < min_hash_length || hash.size() > max_hash_length)
        return false;
    for (char c : hash) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::string sanitize_download_filename(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        // CR, LF, '"' and '\\' would break the quoted parameter; any other
        // control byte would make the header invalid and the file undownloadable.
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\')
            continue;
        kept.push_back(c);
    }
    return kept;
}

bool is_valid_header_value(std::string_view value)
{
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

Result<Reply> download_reply(DownloadTarget const& target, std::string bytes, std::optional<std::string_view> cache_control)
{
    auto size = bytes.size();
    auto reply = TRY(download_headers(target, size, cache_control));
    reply.body = std::move(bytes);
    return reply;
}

Result<Reply> download_headers(DownloadTarget const& target, std::uint64_t size, std::optional<std::string_view> cache_control)
{
    std::optional<std::string> disposition;
    if (target.filename)
        disposition = fmt::format("inline; filename=\"{}\"", sanitize_download_filename(*target.filename));
    if (!is_valid_header_value(target.mime_type) || (disposition && !is_valid_header_value(*disposition)))
        return ApiError::Internal("failed to parse header value");

    Reply reply;
    reply.status = http::status::ok;
    // insert() keeps this order on the wire.
    reply.headers.insert(http::field::content_type, target.mime_type);
    reply.headers.insert(http::field::content_length, std::to_string(size));
    if (cache_control)
        reply.headers.insert(http::field::cache_control, *cache_control);
    if (disposition)
        reply.headers.insert(http::field::content_disposition, *disposition);
    // Stored bytes of any MIME type (text/html, image/svg+xml) must not run as
    // a page of this origin: no sniffing, and a sandbox without scripts.
    reply.headers.insert("x-content-type-options", "nosniff");
    reply.headers.insert("content-security-policy", "sandbox");
    return reply;
}

// ---- handlers ----

namespace {

// The blob of a found target as the download reply, streamed from its file
// (content-length is the file's size), or the reply of the first failure
// (missing file, stored value unfit for a header).
Reply blob_download(std::filesystem::path const& data_dir, DownloadTarget const& target, std::string_view warn_message,
    std::string missing_detail, std::optional<std::string_view> cache_control)
{
    auto file = open_blob(data_dir, target, warn_message, std::move(missing_detail));
    if (!file)
        return error_reply(file.error());
    auto reply = download_headers(target, file->size, cache_control);
    if (!reply)
        return error_reply(reply.error());
    reply->file = FileBody { std::move(file->path), file->size };
    return std::move(*reply);
}

} // namespace

// The caller comes first: without a session the answer is 401 before the
// path value is looked at.

asio::awaitable<Reply> download_attachment(AppState const& state, Request& request, AuthUser const& user)
{
    auto attachment_id = int_path_param(request, "id");
    if (!attachment_id)
        co_return std::move(attachment_id).error();
    auto target = co_await state.db->read([&](DbConnection& db) { return find_attachment(db, user, *attachment_id); });
    if (!target)
        co_return error_reply(target.error());
    co_return blob_download(state.config->data_dir, *target, "missing attachment file",
        fmt::format("attachment {} body", *attachment_id), std::nullopt);
}

asio::awaitable<Reply> download_attachment_by_hash(AppState const& state, Request& request, AuthUser const& user)
{
    auto hash = text_path_param(request, "hash");
    if (!hash)
        co_return std::move(hash).error();
    // The form is checked before any lookup.
    if (!is_hash_form(*hash))
        co_return error_reply(hash_not_found(*hash));
    auto target = co_await state.db->read([&](DbConnection& db) { return find_attachment_by_hash(db, user, *hash); });
    if (!target)
        co_return error_reply(target.error());
    co_return blob_download(state.config->data_dir, *target, "missing attachment blob (by hash)",
        fmt::format("attachment hash {} body", *hash), by_hash_cache_control);
}

} // namespace velmora::api_read
