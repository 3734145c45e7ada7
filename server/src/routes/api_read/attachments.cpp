#include "routes/api_read/attachments.hpp"

#include "auth/extract.hpp"
#include "blob/blob_upload.hpp"
#include "blob/stored_files.hpp"
#include "core/api_messages.hpp"
#include "db/data_dir.hpp"
#include "http/extract.hpp"
#include "logging.hpp"

#include <fmt/format.h>

#include <algorithm>


namespace velmora::api_read {

namespace {

constexpr std::string_view log_target = "velmora_server::routes::api_read";

// Opens the blob of `target` for a streamed reply; a failure is logged with
// `warn_message` and answered `missing`.
Result<blob::StoredFile> open_blob(std::filesystem::path const& data_dir, DownloadTarget const& target,
    std::string_view warn_message, ApiError missing)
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
    return missing;
}

bool is_sha256_text(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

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
    if (disposition && !is_valid_header_value(*disposition))
        return api_message::HeaderValueInvalid();
    // A type that cannot be a header value (stored before uploads checked
    // it) goes out as plain bytes rather than failing every download.
    std::string_view const content_type = is_valid_header_value(target.mime_type) ? std::string_view(target.mime_type) : fallback_content_type;

    Reply reply;
    reply.status = http::status::ok;
    // insert() keeps this order on the wire.
    reply.headers.insert(http::field::content_type, content_type);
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
// (content-length is the file's size), or the first failure (missing file,
// stored value unfit for a header).
Result<Reply> blob_download(std::filesystem::path const& data_dir, DownloadTarget const& target, std::string_view warn_message,
    ApiError missing, std::optional<std::string_view> cache_control)
{
    auto file = open_blob(data_dir, target, warn_message, std::move(missing));
    if (!file)
        return file.error();
    // A blob cut short or grown is never sent as the attachment.
    if (static_cast<std::int64_t>(file->size) != target.size_bytes) {
        log::error(log_target, "attachment blob's size differs from its row; not served",
            { log::display("hash", target.hash), log::display("size", std::to_string(file->size)),
                log::display("row_size", std::to_string(target.size_bytes)) });
        return api_message::AttachmentDamaged(target.hash);
    }
    auto reply = download_headers(target, file->size, cache_control);
    if (!reply)
        return reply.error();
    reply->file = FileBody { file->path, file->size };
    // And its content is checked as it goes out: one written over with the
    // same size ends the download short, and is hashed again by the next
    // upload of the same bytes (which then takes its place).
    // (Rows of older data whose hash is not a SHA-256 in hex are not checked.)
    if (!is_sha256_text(target.hash))
        return std::move(*reply);
    reply->file->verify = [path = file->path, hash = target.hash] {
        if (blob::blob_content_matches(path, hash))
            return true;
        log::error(log_target, "attachment blob's content differs from its hash; download ended", { log::display("hash", hash) });
        return false;
    };
    return std::move(*reply);
}

} // namespace

// The caller comes first: without a session the answer is 401 before the
// path value is looked at.

asio::awaitable<Result<Reply>> download_attachment(AppState const& state, Request& request, AuthUser const& user)
{
    auto attachment_id = CO_TRY(int_path_param(request, "id"));
    auto target_result = co_await state.db->read([&](DbConnection& db) { return store::find_attachment(db, user, attachment_id); });
    auto target = CO_TRY(std::move(target_result));
    co_return blob_download(state.config->data_dir, target, "missing attachment file",
        api_message::AttachmentFileMissing(attachment_id), std::nullopt);
}

asio::awaitable<Result<Reply>> download_attachment_by_hash(AppState const& state, Request& request, AuthUser const& user)
{
    auto hash = CO_TRY(text_path_param(request, "hash"));
    // The form is checked before any lookup.
    if (!is_hash_form(hash))
        co_return api_message::AttachmentHashNotFound(hash);
    auto target_result = co_await state.db->read([&](DbConnection& db) { return store::find_attachment_by_hash(db, user, hash); });
    auto target = CO_TRY(std::move(target_result));
    co_return blob_download(state.config->data_dir, target, "missing attachment blob (by hash)",
        api_message::AttachmentBlobMissing(hash), by_hash_cache_control);
}

} // namespace velmora::api_read
