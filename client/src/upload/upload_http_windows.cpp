// The upload's HTTP on Windows: WinHTTP, Windows' own client, so the
// Windows client needs no TLS or HTTP library of its own and takes the
// system's certificate store and proxy settings. The form is written by
// hand around the file, which is read from disk 1 MiB at a time as it is
// sent, its length declared up front, so memory stays flat.
#include "upload/upload_enex.hpp"

#include "pdf/windows/win_text.hpp"
#include "upload/upload_parts.hpp"

#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <memory>
#include <random>
#include <vector>

namespace velmora::upload {

using namespace parts;

namespace {

// Owns one WinHTTP handle and closes it on every way out of the scope, early error returns
// included. A failed open leaves null here, which is not closed. Keep one owner per handle, since
// a copy would close it a second time.
struct InternetHandle {
    HINTERNET handle = nullptr;
    ~InternetHandle()
    {
        if (handle)
            WinHttpCloseHandle(handle);
    }
};

// The same for a file handle, whose "none" is INVALID_HANDLE_VALUE and not null, because that is
// what CreateFileW returns when it fails.
struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~OpenFile()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HANDLE get() const { return handle; }
};

// WinHTTP's own texts live in winhttp.dll; the system's in the system table.
std::string error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    // Some system texts contain placeholders such as %1. No arguments are passed for them, so they
    // must be left as they stand.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        module = GetModuleHandleW(L"winhttp.dll");
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    } else {
        flags |= FORMAT_MESSAGE_FROM_SYSTEM;
    }
    // With ALLOCATE_BUFFER the function allocates the text itself and writes its address into
    // `buffer`. The parameter then really is a pointer to a pointer, hence the cast, and the text
    // has to be released with LocalFree below.
    DWORD const length = FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer) {
        message = pdf::windows::utf8(std::wstring_view(buffer, length));
        // System texts usually end in a full stop and a line break. Without them the code can
        // follow on the same line: "Access is denied.\r\n" with code 5 becomes "Access is denied
        // (os error 5)".
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
            message.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    if (message.empty())
        message = "error";
    return fmt::format("{} (os error {})", message, code);
}

// Call this straight after the failing call, as a later Windows call may overwrite the thread's
// last error.
std::string last_error_text()
{
    return error_text(GetLastError());
}

std::string random_boundary()
{
    std::random_device random;
    // Each number is padded to eight hex digits, so the boundary is always 6 + 7 + 24 = 37
    // characters. The values 1, 2 and 3 give "------velmora000000010000000200000003". The file is
    // not searched for it; 96 random bits make a match practically impossible.
    return fmt::format("------velmora{:08x}{:08x}{:08x}", random(), random(), random());
}

// A quoted form value: a quote or line break would end it early.
std::string form_quoted(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

} // namespace

void init_http_once()
{
    // WinHTTP needs no process-wide set-up.
}

// Runs in one blocking pass: check the URL, open and measure the file, build the form's text
// around it, connect, send head, file and tail, then read the reply. Failures come back as an
// AppError whose text starts with the step that failed, such as "open", "read" or "upload to".
Result<nlohmann::ordered_json, error::AppError> upload_enex_file(UploadEnexArgs const& args)
{
    auto const url = upload_url(args.server_url, args.job_id);
    // Refused before the file is opened and before any connection.
    if (!is_http_url(args.server_url))
        return error::AppError::other(fmt::format("upload to {}: {}", url, not_a_server_url));
    // The path is handed over as a C string, which ends at the first NUL: "a.enex\0x" would open
    // "a.enex". No system call has failed at this point, so the error code is supplied by hand.
    if (args.file_path.find('\0') != std::string::npos)
        return error::AppError::other(fmt::format("open {}: {}", args.file_path, error_text(ERROR_INVALID_NAME)));
    OpenFile const file { CreateFileW(pdf::windows::wide(args.file_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr) };
    if (file.get() == INVALID_HANDLE_VALUE)
        return error::AppError::other(fmt::format("open {}: {}", args.file_path, last_error_text()));
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(file.get(), &size))
        return error::AppError::other(fmt::format("metadata {}: {}", args.file_path, last_error_text()));

    // The same boundary must appear in the head, the tail and the Content-Type header, or the
    // server cannot split the form.
    auto const boundary = random_boundary();
    auto const head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n", boundary,
        file_field, form_quoted(upload_file_name(args.file_path)), part_type);
    // This line break belongs to the delimiter that follows and not to the file's content. Without
    // it the boundary would not start on a line of its own.
    std::string tail = "\r\n";
    // Trimming only decides whether the field is sent. The name itself goes out as it was given,
    // surrounding blanks included.
    if (args.notebook_name && !trim(*args.notebook_name).empty())
        tail += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, notebook_field, *args.notebook_name);
    tail += fmt::format("--{}--\r\n", boundary);
    // Must equal the bytes sent below, so a change to head or tail has to be made before this sum.
    // Without a notebook name the tail is 2 + 2 + 37 + 2 + 2 = 45 bytes.
    auto const total = static_cast<std::uint64_t>(head.size()) + static_cast<std::uint64_t>(size.QuadPart) + tail.size();

    auto const wide_url = pdf::windows::wide(url);
    URL_COMPONENTS parts_of_url { sizeof(parts_of_url) };
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `wide_url` instead of
    // copying. The parts are therefore not NUL-terminated and need `wide_url` alive until they are
    // copied into strings below.
    parts_of_url.dwHostNameLength = static_cast<DWORD>(-1);
    parts_of_url.dwUrlPathLength = static_cast<DWORD>(-1);
    parts_of_url.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts_of_url))
        return error::AppError::other(fmt::format("upload to {}: {}", url, last_error_text()));
    std::wstring const host(parts_of_url.lpszHostName, parts_of_url.dwHostNameLength);
    // The query is split off as extra info and has to be joined on again: "/a?b=1" arrives as "/a"
    // and "?b=1".
    std::wstring const path = std::wstring(parts_of_url.lpszUrlPath, parts_of_url.dwUrlPathLength)
        + std::wstring(parts_of_url.lpszExtraInfo ? parts_of_url.lpszExtraInfo : L"", parts_of_url.dwExtraInfoLength);
    bool const secure = parts_of_url.nScheme == INTERNET_SCHEME_HTTPS;

    auto const failed = [&](std::string const& what) { return error::AppError::other(fmt::format("upload to {}: {}", url, what)); };
    // The last argument, 0, makes the session synchronous, so each call below blocks until it is
    // done. Session, connection and request are declared in this order so that they close in
    // reverse, children first.
    InternetHandle session { WinHttpOpen(L"velmora", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0) };
    if (!session.handle)
        return failed(last_error_text());
    // The whole import (connect, send, the server's work) may take hours.
    int const bound_ms = static_cast<int>(request_timeout_seconds * 1000);
    // The order is resolve, connect, send, receive. The first two get a minute each, the others
    // 14,400 * 1000 = 14,400,000 ms, four hours, since the server may stay silent while it
    // imports.
    WinHttpSetTimeouts(session.handle, 60'000, 60'000, bound_ms, bound_ms);
    InternetHandle connection { WinHttpConnect(session.handle, host.c_str(), parts_of_url.nPort, 0) };
    if (!connection.handle)
        return failed(last_error_text());
    InternetHandle request { WinHttpOpenRequest(connection.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        secure ? WINHTTP_FLAG_SECURE : 0) };
    if (!request.handle)
        return failed(last_error_text());
    // The token goes in this header only, never in the URL.
    // A body past 4 GiB declares its length in the header itself.
    bool const large = total > 0xFFFFFFFFull;
    auto const headers = pdf::windows::wide(fmt::format("Authorization: Bearer {}\r\nContent-Type: multipart/form-data; boundary={}\r\n{}",
        args.bearer_token, boundary, large ? fmt::format("Content-Length: {}\r\n", total) : std::string()));
    // Sends the headers only; the body follows through WinHttpWriteData. The length parameter is a
    // DWORD, so 4,294,967,295 is the largest total it can carry.
    if (!WinHttpSendRequest(request.handle, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
            large ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : static_cast<DWORD>(total), 0))
        return failed(last_error_text());
    auto const send = [&](char const* bytes, std::size_t length) -> Result<void, error::AppError> {
        while (length > 0) {
            DWORD written = 0;
            auto const piece = static_cast<DWORD>(std::min<std::size_t>(length, upload_buffer_bytes));
            if (!WinHttpWriteData(request.handle, bytes, piece, &written))
                return failed(last_error_text());
            // WinHTTP may accept less than it was offered, so the loop goes on from what was
            // really written.
            bytes += written;
            length -= written;
        }
        return {};
    };
    TRY(send(head.data(), head.size()));
    std::vector<char> buffer(static_cast<std::size_t>(upload_buffer_bytes));
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return error::AppError::other(fmt::format("read {}: {}", args.file_path, last_error_text()));
        // A successful read of zero bytes is how ReadFile reports the end of the file.
        if (got == 0)
            break;
        TRY(send(buffer.data(), got));
    }
    TRY(send(tail.data(), tail.size()));
    // Ends the request and waits for the reply's headers. It has to come after the whole body and
    // before any header or data query.
    if (!WinHttpReceiveResponse(request.handle, nullptr))
        return failed(last_error_text());

    DWORD status_code = 0;
    DWORD status_size = sizeof(status_code);
    if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status_code,
            &status_size, WINHTTP_NO_HEADER_INDEX))
        return failed(last_error_text());
    std::string reply;
    bool reply_too_long = false;
    std::optional<std::string> read_failure;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.handle, &available)) {
            // Trouble while reading the reply is noted, not returned, because the status code
            // decides below what it means.
            read_failure = last_error_text();
            break;
        }
        if (available == 0)
            break;
        // Checked before the reply grows, so it never holds more than 16,777,216 bytes; a reply of
        // exactly that size still passes.
        if (reply.size() + available > max_reply_bytes) {
            reply_too_long = true;
            break;
        }
        auto const had = reply.size();
        reply.resize(had + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.handle, reply.data() + had, available, &read)) {
            reply.resize(had);
            read_failure = last_error_text();
            break;
        }
        // Cuts the reply back to what was really read, as a read may return less than was
        // announced.
        reply.resize(had + read);
    }

    if (status_code >= 200 && status_code <= 299) {
        if (reply_too_long)
            return error::AppError::other(fmt::format("parse server response: reply longer than {} bytes", max_reply_bytes));
        if (read_failure)
            return error::AppError::other(fmt::format("parse server response: {}", *read_failure));
        auto parsed = parse_json_strict(reply);
        if (!parsed)
            return error::AppError::other(fmt::format("parse server response: {}", parsed.error().detail));
        auto response = read_upload_enex_response(*parsed);
        if (!response)
            return error::AppError::other(fmt::format("parse server response: {}", response.error().detail));
        // The caller gets the decoded record written out again, not the server's own text.
        return to_json(*response);
    }
    // With an error status a reply that was cut short is dropped, but the status is still
    // reported. The body may be in any encoding, so it is made valid UTF-8 first.
    auto const body = !reply_too_long && !read_failure ? lossy_utf8(reply) : std::string();
    auto const phrase = reason_phrase(static_cast<long>(status_code));
    auto const status_text = phrase.empty() ? std::to_string(status_code) : fmt::format("{} {}", status_code, phrase);
    return error::AppError::other(fmt::format("server returned {}: {}", status_text, body));
}

} // namespace velmora::upload
