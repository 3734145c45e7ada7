// The upload's HTTP on Linux: libcurl, reading the file as it sends.
#include "upload/upload_enex.hpp"

#include "fs/create_file.hpp"
#include "text/os_error.hpp"
#include "upload/upload_parts.hpp"

#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::upload {

using namespace parts;

namespace {

// State that one transfer shares with its two libcurl callbacks, which get its address as their
// data pointer; it therefore has to stay in place until curl_easy_perform returns.
struct Upload {
    fs::FileHandle file;
    std::string reply;
    bool reply_too_long = false;
};

// Fills libcurl's upload buffer from the file: libcurl sends what one call
// returns, so a short piece would cost a send and two polls of its own.
size_t read_chunk(char* buffer, size_t size, size_t count, void* data)
{
    auto* upload = static_cast<Upload*>(data);
    auto const room = size * count;
    size_t filled = 0;
    while (filled < room) {
        // A read may return less than asked for, so the loop goes on after the part already
        // filled: with room for 65536 bytes, a read of 40000 is followed by one for 25536.
        auto const got = ::read(upload->file.get(), buffer + filled, room - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes read before the error are handed over first. If the next call fails at once, it
        // has nothing to hand over and aborts the transfer.
        if (got < 0)
            return filled > 0 ? filled : CURL_READFUNC_ABORT;
        // At the end of the file the bytes so far are returned; a call that finds none returns 0,
        // which libcurl takes as the end of the data.
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    return filled;
}

size_t keep_reply(char* bytes, size_t size, size_t count, void* data)
{
    auto* upload = static_cast<Upload*>(data);
    auto const length = size * count;
    // Checked before appending, so the kept reply stays within max_reply_bytes; a reply of exactly
    // that length is accepted. The flag lets upload_enex_file word this case itself instead of
    // using libcurl's text for a write error.
    if (upload->reply.size() + length > max_reply_bytes) {
        upload->reply_too_long = true;
        return 0; // ends the transfer with a write error
    }
    upload->reply.append(bytes, length);
    return length;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct HeadersDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

void init_http_once()
{
    // Without this, the first curl_easy_init would do the global set-up itself, at a time when
    // other threads may be running.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

Result<nlohmann::ordered_json, error::AppError> upload_enex_file(UploadEnexArgs const& args)
{
    // Refused before the file is opened and before any connection.
    if (!is_http_url(args.server_url))
        return error::AppError::other(fmt::format("upload to {}: {}", upload_url(args.server_url, args.job_id), not_a_server_url));
    // Declared before the libcurl handle and form, so it is destroyed after them, since both hold
    // pointers to it.
    Upload upload;
    // c_str() would end at the NUL and open another file: "a.enex", a NUL and "b" would open
    // "a.enex".
    if (args.file_path.find('\0') != std::string::npos)
        return error::AppError::other(fmt::format("open {}: {}", args.file_path, text::os_error_text(EINVAL)));
    upload.file = fs::FileHandle(::open(args.file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (upload.file.get() < 0)
        return error::AppError::other(fmt::format("open {}: {}", args.file_path, text::os_error_text(errno)));
    // The size is asked of the open descriptor, not of the path, so it belongs to the file that
    // read_chunk reads even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(upload.file.get(), &status) != 0)
        return error::AppError::other(fmt::format("metadata {}: {}", args.file_path, text::os_error_text(errno)));

    std::unique_ptr<CURL, EasyDeleter> const handle(curl_easy_init());
    if (!handle)
        return error::AppError::other(fmt::format("build http client: {}", curl_easy_strerror(CURLE_FAILED_INIT)));
    auto* const easy = handle.get();

    std::unique_ptr<curl_mime, MimeDeleter> const form(curl_mime_init(easy));
    auto* const file_part = curl_mime_addpart(form.get());
    curl_mime_name(file_part, file_field);
    // libcurl copies the name, so the temporary string may end with this statement.
    curl_mime_filename(file_part, upload_file_name(args.file_path).c_str());
    if (auto const set = curl_mime_type(file_part, part_type); set != CURLE_OK)
        return error::AppError::other(fmt::format("part mime: {}", curl_easy_strerror(set)));
    // With the size known, libcurl declares the body's length and reads the
    // file as it sends it.
    curl_mime_data_cb(file_part, static_cast<curl_off_t>(status.st_size), read_chunk, nullptr, nullptr, &upload);
    // Trimming serves just for the test: a blank name leaves the field out, any other is sent with
    // its spaces. The explicit size keeps a NUL inside the name from cutting it short.
    if (args.notebook_name && !trim(*args.notebook_name).empty()) {
        auto* const name_part = curl_mime_addpart(form.get());
        curl_mime_name(name_part, notebook_field);
        curl_mime_data(name_part, args.notebook_name->data(), args.notebook_name->size());
    }

    // curl_slist_append returns the head of the list, here the same pointer as before, so the list
    // is released before the reset below; otherwise reset would free the list it had just been
    // given. libcurl keeps the pointer without copying the list, so `headers` must outlive the
    // transfer.
    std::unique_ptr<curl_slist, HeadersDeleter> headers(curl_slist_append(nullptr, ("Authorization: Bearer " + args.bearer_token).c_str()));
    // The server never answers 100 Continue; without this libcurl would wait for it.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    auto const url = upload_url(args.server_url, args.job_id);
    // Zeroed so that an empty first character means libcurl wrote no text; client_text then falls
    // back on the general wording of the result code.
    std::array<char, CURL_ERROR_SIZE> error_text {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    // The limit covers the whole transfer, sending the file included, not just the wait for the
    // reply.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, request_timeout_seconds);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_bytes);
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_reply);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &upload);

    auto const performed = curl_easy_perform(easy);
    // Stays 0 when no response arrived, as when the connection is refused.
    long status_code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_code);
    auto const client_text = [&] { return error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(performed)); };
    // A reply cut short (too long, or the connection lost while it came)
    // still has its status: it is a reading failure of that reply.
    bool const replied = status_code != 0 && (performed == CURLE_OK || performed == CURLE_WRITE_ERROR || performed == CURLE_RECV_ERROR || performed == CURLE_PARTIAL_FILE);
    // A timeout after the status line also ends here, because its result code is not among those
    // accepted above.
    if (!replied)
        return error::AppError::other(fmt::format("upload to {}: {}", url, client_text()));

    if (status_code >= 200 && status_code <= 299) {
        // Tested before parsing, so a summary that was cut short is not read as if it were whole.
        if (performed != CURLE_OK)
            return error::AppError::other(fmt::format("parse server response: {}", upload.reply_too_long ? fmt::format("reply longer than {} bytes", max_reply_bytes) : client_text()));
        auto parsed = parse_json_strict(upload.reply);
        if (!parsed)
            return error::AppError::other(fmt::format("parse server response: {}", parsed.error().detail));
        auto response = read_upload_enex_response(*parsed);
        if (!response)
            return error::AppError::other(fmt::format("parse server response: {}", response.error().detail));
        return to_json(*response);
    }
    // Redirects are not followed, so a 302 is reported here like any other status outside 200 to
    // 299. A body that was cut short is dropped, which leaves the message ending after the status,
    // as in "server returned 403 Forbidden: ".
    auto const body = performed == CURLE_OK ? lossy_utf8(upload.reply) : std::string();
    auto const phrase = reason_phrase(status_code);
    // A status the table lacks is shown as its number alone, such as "418".
    auto const status_text = phrase.empty() ? std::to_string(status_code) : fmt::format("{} {}", status_code, phrase);
    return error::AppError::other(fmt::format("server returned {}: {}", status_text, body));
}

} // namespace velmora::upload
