#pragma once
// What the upload's two HTTP bodies share (upload_http.cpp with libcurl on
// Linux, upload_http_windows.cpp with WinHTTP): the form's names and the bounds.

#include <cstddef>
#include <string_view>

namespace velmora::upload::parts {

inline constexpr std::string_view import_path = "/api/admin/import-enex";
inline constexpr char file_field[] = "file";
inline constexpr char notebook_field[] = "notebook_name";
inline constexpr char fallback_file_name[] = "upload.enex";
inline constexpr char part_type[] = "application/octet-stream";
// The interface's own words for a URL it refuses.
inline constexpr char not_a_server_url[] = "a server URL must be an http:// or https:// address";
// Covers connecting, sending the file and the server's whole import.
inline constexpr long request_timeout_seconds = 14'400;
// What libcurl sends from at a time: its 64 KiB default costs a send and
// two polls per 64 KiB and held the upload to two thirds of curl's own
// rate; a larger buffer keeps the socket full. The file is read straight
// into it, so this is all the memory the upload takes for the file.
inline constexpr long upload_buffer_bytes = 1L << 20;
// A reply is an import summary or an error body; anything past this is no
// reply of our server.
inline constexpr std::size_t max_reply_bytes = 16 * 1024 * 1024;

} // namespace velmora::upload::parts
