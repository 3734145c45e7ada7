/*
 * Turns the page's JSON arguments and the server's JSON reply into structs, writes the reply back
 * as JSON for the page, and works out the texts an upload needs: its URL, the file name it
 * declares and the wording of a status. The functions share no state and do no input or output.
 * The upload takes them in turn: the URL check, the file name and the URL before the transfer,
 * then either the reply's reader and to_json, or the status wording.
 */
#include "upload/upload_enex.hpp"

#include "upload/upload_parts.hpp"
#include "text/os_error.hpp"

#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmora::upload {

using namespace parts;

namespace {


Result<UploadEnexNotebookSummary, DecodeError> read_notebook_summary(nlohmann::json const& value)
{
    // The names listed here are the same ones read below, so a new member has to be added in both
    // places and in the struct.
    auto reader = TRY(RecordReader::create(value, "UploadEnexNotebookSummary", { "notebook_id", "notebook_name", "notes", "is_patient_docket" }));
    // The struct is filled by position, so these reads must stay in the order of its fields;
    // braces also make them run from left to right.
    return UploadEnexNotebookSummary { TRY(reader.required_integer("notebook_id")), TRY(reader.required_string("notebook_name")),
        TRY(reader.required_unsigned("notes")), TRY(reader.required_bool("is_patient_docket")) };
}

Result<UploadEnexErrorEntry, DecodeError> read_error_entry(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "UploadEnexErrorEntry", { "title", "message", "phase" }));
    // A missing phase becomes an empty string, so the page gets a phase member for each entry
    // either way.
    return UploadEnexErrorEntry { TRY(reader.required_string("title")), TRY(reader.required_string("message")),
        TRY(reader.optional_string("phase")).value_or(std::string()) };
}

// A list the server may leave out.
template<class ReadElement>
auto optional_list(RecordReader const& reader, std::string_view field, ReadElement&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>, DecodeError>
{
    // The element type comes from the value_type of the Result that read_element returns, so the
    // callback has to return a Result and not a bare value.
    auto const* value = reader.member(field);
    // Missing and null both give an empty list; anything else goes to required_list, the reader
    // that `errors` uses directly.
    if (!value || value->is_null())
        return std::vector<typename std::invoke_result_t<ReadElement, nlohmann::json const&>::value_type>();
    return reader.required_list(field, std::forward<ReadElement>(read_element));
}

} // namespace

Result<UploadEnexArgs, DecodeError> read_upload_enex_args(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "UploadEnexArgs", { "server_url", "bearer_token", "file_path", "notebook_name", "job_id" }));
    // Filled by position like the summaries above: swapping two of the string reads would still
    // compile and would put the values in the wrong fields.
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
    // Zero stands for a count the server left out, so the page cannot tell that from a real count
    // of 0.
    response.templates_imported = TRY(reader.optional_unsigned("templates_imported")).value_or(0);
    response.patient_notes_routed = TRY(reader.optional_unsigned("patient_notes_routed")).value_or(0);
    response.masters_generated = TRY(reader.optional_unsigned("masters_generated")).value_or(0);
    response.error_details = TRY(optional_list(reader, "error_details", read_error_entry));
    return response;
}

nlohmann::ordered_json to_json(UploadEnexResponse const& response)
{
    // ordered_json keeps members in the order they are first assigned, so the order of these
    // statements is the order the page receives.
    nlohmann::ordered_json json;
    json["notebook_id"] = response.notebook_id;
    json["notebook_name"] = response.notebook_name;
    json["notes_imported"] = response.notes_imported;
    json["attachments_imported"] = response.attachments_imported;
    json["errors"] = response.errors;
    // Created as an array before the loop, so that an empty list is written as [] instead of the
    // member being absent.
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
    // An id with any other character, or an empty one, is left out and the upload goes on without
    // it: "ab-12" adds ?job_id=ab-12, "a b" adds nothing. The permitted characters need no
    // percent-encoding, which is why the id is appended as it is.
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
    // Holds a view into file_path, replaced by each later component that counts, so the last one
    // wins; it stays unset for "" or "/".
    std::optional<std::string_view> last;
    std::size_t start = 0;
    for (;;) {
#ifdef _WIN32
        // A Windows path may use either separator.
        auto const slash = file_path.find_first_of("/\\", start);
#else
        auto const slash = file_path.find('/', start);
#endif
        // Two slashes in a row, or one at either end, give an empty component, which is skipped.
        // "/a/b/./" splits into "", "a", "b", "." and "", and the result is "b".
        auto const component = file_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!component.empty() && component != ".")
            last = component;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // Unlike ".", a ".." is kept as a component, so "a/.." ends here with the fallback name and
    // not with "a".
    if (!last || *last == "..")
        return fallback_file_name;
    return std::string(*last);
}

std::string_view reason_phrase(long status)
{
    // The count is part of the type: raise it with each added entry, or the initialiser no longer
    // compiles. The phrases are string literals, so the returned view stays valid after the call.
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

} // namespace velmora::upload
