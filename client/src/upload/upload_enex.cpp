#include "upload/upload_enex.hpp"

#include "fs/create_file.hpp"
#include "text/os_error.hpp"

#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::upload {

namespace {

constexpr std::string_view import_path = "/api/admin/import-enex";
constexpr char file_field[] = "file";
constexpr char notebook_field[] = "notebook_name";
constexpr char fallback_file_name[] = "upload.enex";
constexpr char part_type[] = "application/octet-stream";
// The interface's own words for a URL it refuses.
constexpr char not_a_server_url[] = "a server URL must be an http:// or https:// address";
// Covers connecting, sending the file and the server's whole import.
constexpr long request_timeout_seconds = 14'400;
// What libcurl sends from at a time: its 64 KiB default costs a send and
// two polls per 64 KiB and held the upload to two thirds of curl's own
// rate; a larger buffer keeps the socket full. The file is read straight
// into it, so this is all the memory the upload takes for the file.
constexpr long upload_buffer_bytes = 1L << 20;
// A reply is an import summary or an error body; anything past this is no
// reply of our server.
constexpr std::size_t max_reply_bytes = 16 * 1024 * 1024;

Result<UploadEnexNotebookSummary, DecodeError> read_notebook_summary(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "UploadEnexNotebookSummary", { "notebook_id", "notebook_name", "notes", "is_patient_docket" }));
    return UploadEnexNotebookSummary { TRY(reader.required_integer("notebook_id")), TRY(reader.required_string("notebook_name")),
        TRY(reader.required_unsigned("notes")), TRY(reader.required_bool("is_patient_docket")) };
}

Result<UploadEnexErrorEntry, DecodeError> read_error_entry(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "UploadEnexErrorEntry", { "title", "message", "phase" }));
    return UploadEnexErrorEntry { TRY(reader.required_string("title")), TRY(reader.required_string("message")),
        TRY(reader.optional_string("phase")).value_or(std::string()) };
}

// A list the server may leave out.
template<class ReadElement>
auto optional_list(RecordReader const& reader, std::string_view field, ReadElement&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>, DecodeError>
{
    auto const* value = reader.member(field);
    if (!value || value->is_null())
        return std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>();
    return reader.required_list(field, std::forward<ReadElement>(read_element));
}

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
        auto const got = ::read(upload->file.get(), buffer + filled, room - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return filled > 0 ? filled : CURL_READFUNC_ABORT;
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

Result<UploadEnexArgs, DecodeError> read_upload_enex_args(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "UploadEnexArgs", { "server_url", "bearer_token", "file_path", "notebook_name", "job_id" }));
    return UploadEnexArgs { TRY(reader.required_string("server_url")), TRY(reader.required_string("bearer_token")), TRY(reader.required_string("file_path")),
        TRY(reader.optional_string("notebook_name")), TRY(reader.optional_string("job_id")) };
}

Result<UploadEnexResponse, DecodeError> read_upload_enex_response(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "UploadEnexResponse",
        { "notebook_id", "notebook_name", "notes_imported", "attachments_imported", "errors", "error_details", "notebooks", "templates_imported",
            "patient_notes_routed", "masters_generated" }));
    UploadEnexResponse response;
    response.notebook_id = TRY(reader.required_integer("notebook_id"));
    response.notebook_name = TRY(reader.required_string("notebook_name"));
    response.notes_imported = TRY(reader.required_unsigned("notes_imported"));
    response.attachments_imported = TRY(reader.required_unsigned("attachments_imported"));
    response.errors = TRY(reader.required_list("errors", read_string));
    response.notebooks = TRY(optional_list(reader, "notebooks", read_notebook_summary));
    response.templates_imported = TRY(reader.optional_unsigned("templates_imported")).value_or(0);
    response.patient_notes_routed = TRY(reader.optional_unsigned("patient_notes_routed")).value_or(0);
    response.masters_generated = TRY(reader.optional_unsigned("masters_generated")).value_or(0);
    response.error_details = TRY(optional_list(reader, "error_details", read_error_entry));
    return response;
}

nlohmann::ordered_json to_json(UploadEnexResponse const& response)
{
    nlohmann::ordered_json json;
    json["notebook_id"] = response.notebook_id;
    json["notebook_name"] = response.notebook_name;
    json["notes_imported"] = response.notes_imported;
    json["attachments_imported"] = response.attachments_imported;
    json["errors"] = response.errors;
    json["notebooks"] = nlohmann::ordered_json::array();
    for (auto const& notebook : response.notebooks) {
        nlohmann::ordered_json entry;
        entry["notebook_id"] = notebook.notebook_id;
        entry["notebook_name"] = notebook.notebook_name;
        entry["notes"] = notebook.notes;
        entry["is_patient_docket"] = notebook.is_patient_docket;
        json["notebooks"].push_back(std::move(entry));
    }
    json["templates_imported"] = response.templates_imported;
    json["patient_notes_routed"] = response.patient_notes_routed;
    json["masters_generated"] = response.masters_generated;
    json["error_details"] = nlohmann::ordered_json::array();
    for (auto const& detail : response.error_details) {
        nlohmann::ordered_json entry;
        entry["title"] = detail.title;
        entry["message"] = detail.message;
        entry["phase"] = detail.phase;
        json["error_details"].push_back(std::move(entry));
    }
    return json;
}

std::string upload_url(std::string_view server_url, std::optional<std::string> const& job_id)
{
    while (server_url.ends_with('/'))
        server_url.remove_suffix(1);
    std::string url(server_url);
    url += import_path;
    auto const plain = [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-'; };
    if (job_id && !job_id->empty() && std::all_of(job_id->begin(), job_id->end(), plain)) {
        url += "?job_id=";
        url += *job_id;
    }
    return url;
}

bool is_http_url(std::string_view server_url)
{
    auto const starts_with = [&](std::string_view scheme) {
        return server_url.size() >= scheme.size() && ascii_lower(server_url.substr(0, scheme.size())) == scheme;
    };
    return starts_with("http://") || starts_with("https://");
}

std::string upload_file_name(std::string_view file_path)
{
    std::optional<std::string_view> last;
    std::size_t start = 0;
    for (;;) {
        auto const slash = file_path.find('/', start);
        auto const component = file_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!component.empty() && component != ".")
            last = component;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (!last || *last == "..")
        return fallback_file_name;
    return std::string(*last);
}

std::string_view reason_phrase(long status)
{
    static constexpr std::array<std::pair<long, std::string_view>, 40> phrases { {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 200, "OK" }, { 201, "Created" }, { 202, "Accepted" }, { 204, "No Content" },
        { 301, "Moved Permanently" }, { 302, "Found" }, { 303, "See Other" }, { 304, "Not Modified" }, { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" }, { 400, "Bad Request" }, { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" },
        { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 406, "Not Acceptable" }, { 408, "Request Timeout" }, { 409, "Conflict" },
        { 410, "Gone" }, { 411, "Length Required" }, { 412, "Precondition Failed" }, { 413, "Payload Too Large" }, { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" }, { 416, "Range Not Satisfiable" }, { 417, "Expectation Failed" }, { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" }, { 423, "Locked" }, { 426, "Upgrade Required" }, { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" }, { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" },
    } };
    for (auto const& [code, phrase] : phrases)
        if (code == status)
            return phrase;
    return {};
}

void init_http_once()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

Result<nlohmann::ordered_json, error::AppError> upload_enex_file(UploadEnexArgs const& args)
{
    // Refused before the file is opened and before any connection.
    if (!is_http_url(args.server_url))
        return error::AppError::other(fmt::format("upload to {}: {}", upload_url(args.server_url, args.job_id), not_a_server_url));
    Upload upload;
    if (args.file_path.find('\0') != std::string::npos)
        return error::AppError::other(fmt::format("open {}: {}", args.file_path, text::os_error_text(EINVAL)));
    upload.file = fs::FileHandle(::open(args.file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (upload.file.get() < 0)
        return error::AppError::other(fmt::format("open {}: {}", args.file_path, text::os_error_text(errno)));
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
    curl_mime_filename(file_part, upload_file_name(args.file_path).c_str());
    if (auto const set = curl_mime_type(file_part, part_type); set != CURLE_OK)
        return error::AppError::other(fmt::format("part mime: {}", curl_easy_strerror(set)));
    // With the size known, libcurl declares the body's length and reads the
    // file as it sends it.
    curl_mime_data_cb(file_part, static_cast<curl_off_t>(status.st_size), read_chunk, nullptr, nullptr, &upload);
    if (args.notebook_name && !trim(*args.notebook_name).empty()) {
        auto* const name_part = curl_mime_addpart(form.get());
        curl_mime_name(name_part, notebook_field);
        curl_mime_data(name_part, args.notebook_name->data(), args.notebook_name->size());
    }

    std::unique_ptr<curl_slist, HeadersDeleter> headers(curl_slist_append(nullptr, ("Authorization: Bearer " + args.bearer_token).c_str()));
    // The server never answers 100 Continue; without this libcurl would wait for it.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    auto const url = upload_url(args.server_url, args.job_id);
    std::array<char, CURL_ERROR_SIZE> error_text {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, request_timeout_seconds);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_bytes);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_reply);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &upload);

    auto const performed = curl_easy_perform(easy);
    long status_code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_code);
    auto const client_text = [&] { return error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(performed)); };
    // A reply cut short (too long, or the connection lost while it came)
    // still has its status: it is a reading failure of that reply.
    bool const replied = status_code != 0 && (performed == CURLE_OK || performed == CURLE_WRITE_ERROR || performed == CURLE_RECV_ERROR || performed == CURLE_PARTIAL_FILE);
    if (!replied)
        return error::AppError::other(fmt::format("upload to {}: {}", url, client_text()));

    if (status_code >= 200 && status_code <= 299) {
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
    auto const body = performed == CURLE_OK ? lossy_utf8(upload.reply) : std::string();
    auto const phrase = reason_phrase(status_code);
    auto const status_text = phrase.empty() ? std::to_string(status_code) : fmt::format("{} {}", status_code, phrase);
    return error::AppError::other(fmt::format("server returned {}: {}", status_text, body));
}

} // namespace velmora::upload
