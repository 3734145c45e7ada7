#pragma once
// Attachment downloads by id and by content hash (their rows: store/attachments):
// the stored bytes with the stored MIME type, never a page that could run
// script in our origin.

#include "app_state.hpp"
#include "auth/auth_user.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "store/attachments.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::api_read {

using store::DownloadTarget;

// Content addressed by hash never changes: clients may keep it a year, privately.
constexpr std::string_view by_hash_cache_control = "private, max-age=31536000, immutable";
constexpr std::size_t min_hash_length = 8;
constexpr std::size_t max_hash_length = 128;

// 8 to 128 ASCII hex digits of either case.
bool is_hash_form(std::string_view hash);

// The name without CR, LF, '"', '\\' and without any other byte below 0x20
// or 0x7F, so the header built from it is always valid.
std::string sanitize_download_filename(std::string_view name);

// True when every byte of `value` may stand in an HTTP header value.
bool is_valid_header_value(std::string_view value);
// The type of a download whose stored type cannot be a header value.
constexpr std::string_view fallback_content_type = "application/octet-stream";

// The 200 reply carrying `bytes` with the target's headers in their fixed
// order (cache-control only when given). Internal "failed to parse header
// value" when a stored value cannot be a header.
Result<Reply> download_reply(DownloadTarget const& target, std::string bytes, std::optional<std::string_view> cache_control);

// GET /attachments/:id and GET /attachments/by-hash/:hash.
// The headers of a download of `size` bytes, in their fixed order, without a body.
Result<Reply> download_headers(DownloadTarget const& target, std::uint64_t size, std::optional<std::string_view> cache_control);

asio::awaitable<Result<Reply>> download_attachment(AppState const& state, Request& request, AuthUser const& user);
asio::awaitable<Result<Reply>> download_attachment_by_hash(AppState const& state, Request& request, AuthUser const& user);

} // namespace velmora::api_read
