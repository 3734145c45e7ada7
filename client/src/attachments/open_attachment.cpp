/*
 * Turns a request to open an attachment into a file on disk and a call to the launcher. Two
 * readers produce the same argument record: a quick one-pass reader that gives up without a
 * reason, and a slower one over a JSON tree that words the complaint. The command then settles the
 * final file name, checks that name's extension, prepares the user's temporary folder, writes the
 * bytes and launches the file. The order matters: the extension checks work on the finished name
 * and come before anything touches the disk. No state is kept between calls.
 */
#include "attachments/open_attachment.hpp"
#include "text/path_text.hpp"

#include "fs/create_file.hpp"
#include "text/json_cursor.hpp"
#include "text/os_error.hpp"

#include "velmora/common/base64.hpp"
#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora::attachments {

namespace {

// Counted in code points by first_scalars, not in bytes, and applied to the base alone: the
// nanosecond count and the extension are added after the cut.
constexpr std::size_t max_base_length = 80;
constexpr std::string_view base64_field = "data_base64";
constexpr unsigned private_file_mode = 0600;

// The types must be lower case, since extension_for_mime lowers only its input. The size must
// match the rows: a spare one would be an empty pair, which would match an empty type and give an
// empty extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> mime_extensions { {
    { "text/csv", "csv" },
    { "text/plain", "txt" },
    { "text/html", "html" },
    { "image/png", "png" },
    { "image/jpeg", "jpg" },
    { "image/jpg", "jpg" },
    { "image/gif", "gif" },
    { "image/bmp", "bmp" },
    { "image/webp", "webp" },
    { "image/tiff", "tiff" },
    { "image/svg+xml", "svg" },
    { "audio/mpeg", "mp3" },
    { "audio/wav", "wav" },
    { "audio/x-wav", "wav" },
    { "audio/mp4", "m4a" },
    { "audio/m4a", "m4a" },
    { "video/mp4", "mp4" },
    { "video/quicktime", "mov" },
    { "application/pdf", "pdf" },
    { "application/zip", "zip" },
    { "application/json", "json" },
    { "application/msword", "doc" },
    { "application/vnd.ms-excel", "xls" },
    { "application/vnd.ms-powerpoint", "ppt" },
    { "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx" },
    { "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx" },
    { "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx" },
} };

// Types a default application would run rather than show, on any of the
// systems the client is built for: one list everywhere, since a file
// written here may be opened by any of them.
constexpr std::array<std::string_view, 61> program_extensions { "exe", "com", "scr", "pif", "cpl", "msi", "msp", "mst", "bat", "cmd", "ps1", "psm1", "psd1",
    "vbs", "vbe", "js", "jse", "wsf", "wsh", "wsc", "hta", "lnk", "url", "reg", "inf", "scf", "msc", "jar", "jnlp", "application", "appref-ms", "gadget", "iso",
    "img", "vhd", "vhdx", "app", "command", "tool", "pkg", "mpkg", "dmg", "workflow", "desktop", "sh", "bash", "zsh", "csh", "ksh", "fish", "run", "appimage",
    "flatpakref", "flatpakrepo", "py", "pyw", "pl", "rb" };

// Documents a default application would render as a web page, with their
// scripts and outside images: the default program for these is a browser
// on every system the client is built for.
constexpr std::array<std::string_view, 12> markup_extensions { "html", "htm", "xhtml", "xht", "shtml", "mht", "mhtml", "svg", "svgz",
    "xml", "xsl", "xslt" };
// What such a document is written with after its own name.
constexpr std::string_view as_text_suffix = ".txt";

// The lower-cased extension of a final file name, trailing dots and blanks dropped.
std::optional<std::string> final_extension(std::string_view file_name)
{
    // Windows drops dots and blanks at the end of a file name, so "run.exe. ." has to count as
    // "exe". Each removed dot may uncover another blank, hence the trim inside the loop.
    auto name = trim_end(file_name);
    while (!name.empty() && name.back() == '.')
        name = trim_end(name.substr(0, name.size() - 1));
    // Unlike split_name, a dot in first place counts here: ".exe" gives "exe".
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    // The loop above left a last character that is not a dot, so an extension found here is never
    // empty.
    return ascii_lower(name.substr(dot + 1));
}

// The last component of a path as file paths read it: empty and "."
// components are skipped, and a path ending in ".." has none.
std::optional<std::string_view> last_component(std::string_view path)
{
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // A trailing slash puts `start` at path.size(); that last pass reads an empty component, so
    // "a/b/" still gives "b".
    while (start <= path.size()) {
        auto const slash = path.find('/', start);
        auto const end = slash == std::string_view::npos ? path.size() : slash;
        auto const component = path.substr(start, end - start);
        if (!component.empty() && component != ".")
            last = component;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // Only a final ".." matters: "a/../b" gives "b", while "a/.." gives nothing rather than
    // falling back to "a".
    if (last && *last == "..")
        return std::nullopt;
    return last;
}

// Both parts are views into the name that was split, which must outlive them. A missing and an
// empty extension differ: attachment_file_name replaces the first by one from the MIME type, and
// the second leads to a name without a count.
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension; // empty when the name ends in "."
};

// The extension follows the last "."; a name whose only "." comes first has none.
NameParts split_name(std::string_view name)
{
    // "a.tar.gz" splits into "a.tar" and "gz", ".profile" stays whole, and "note." gives "note"
    // with an empty extension.
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return { name, std::nullopt };
    return { name.substr(0, dot), name.substr(dot + 1) };
}

// Advances by whole encoded characters, so the cut never falls inside a multi-byte one; text
// shorter than the limit comes back whole.
std::string_view first_scalars(std::string_view text, std::size_t limit)
{
    std::size_t offset = 0;
    for (std::size_t count = 0; count < limit && offset < text.size(); ++count)
        offset += decode_char(text, offset).length;
    return text.substr(0, offset);
}

// For messages and the command's answer only: a path need not be valid UTF-8, so the launcher gets
// the path's own text instead.
std::string display(std::filesystem::path const& path) { return lossy_utf8(text::path_utf8(path)); }

error::AppError create_failure(int code) { return error::AppError::other("create temp dir: " + text::os_error_text(code)); }

#ifndef _WIN32
// Opens `folder` as a real folder (a link or a file fails); answers its
// descriptor and owner.
Result<std::pair<fs::FileHandle, uid_t>, int> open_folder(std::filesystem::path const& folder)
{
    // A folder that is already there is no failure yet; the open below decides whether it is a
    // real one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    // O_NOFOLLOW refuses a link in the last component only; links higher up in the path are still
    // followed.
    fs::FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (handle.get() < 0)
        return errno;
    // Asking the descriptor rather than the path ties the answer to the folder just opened, even
    // if the path is changed meanwhile.
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0)
        return errno;
    return std::pair { std::move(handle), status.st_uid };
}

#endif

} // namespace

Result<OpenAttachmentArgs, DecodeError> read_open_attachment_args(nlohmann::json const& value, std::optional<std::string_view> attached)
{
    // The positional form holds the three fields only: its content is `bytes`.
    auto reader = TRY(RecordReader::create(value, "OpenAttachmentArgs", { "filename", "mime", "bytes" }));
    auto filename = TRY(reader.optional_string("filename"));
    auto mime = TRY(reader.required_string("mime"));
    // An array has no field names, so Base64 can be given in the object form only.
    auto const* encoded = value.is_object() ? reader.member(base64_field) : nullptr;
    if (attached) {
        if ((encoded && !encoded->is_null()) || reader.member("bytes"))
            return DecodeError { "content given beside the arguments and inside them, expected one of them" };
        return OpenAttachmentArgs { std::move(filename), std::move(mime), std::vector<std::uint8_t>(attached->begin(), attached->end()) };
    }
    // A null `data_base64` counts as not given; `bytes` is then required, and its absence is
    // reported as such.
    if (!encoded || encoded->is_null())
        return OpenAttachmentArgs { std::move(filename), std::move(mime), TRY(reader.required_bytes("bytes")) };
    if (reader.member("bytes"))
        return DecodeError { fmt::format("`bytes` and `{}` given together, expected one of them", base64_field) };
    if (!encoded->is_string())
        return DecodeError { fmt::format("{}: invalid type: {}, expected a string", base64_field, describe_json_value(*encoded)) };
    auto bytes = base64_decode_strict(encoded->get_ref<std::string const&>());
    if (!bytes)
        return DecodeError { fmt::format("{}: base64 decode: {}", base64_field, bytes.error()) };
    return OpenAttachmentArgs { std::move(filename), std::move(mime), std::move(*bytes) };
}

std::optional<OpenAttachmentArgs> read_open_attachment_call(std::string_view text, std::optional<std::string_view> attached)
{
    // Fields are filled as they are met, so a failed read may leave `args` half filled; it is
    // returned only after the checks at the end.
    text::JsonCursor json(text);
    OpenAttachmentArgs args;
    bool seen_args = false, seen_filename = false, seen_mime = false, seen_bytes = false, seen_base64 = false;
    auto const read_args = [&] {
        return json.object([&](std::string const& key) {
            // The exchange marks the key as seen. A second occurrence fails this condition,
            // matches none of the others and reaches the final `return false`, which ends the
            // whole read. The other keys work alike.
            if (key == "filename" && !std::exchange(seen_filename, true)) {
                // An explicit null leaves the name unset, just as a missing key does.
                if (json.null())
                    return true;
                return json.string(args.filename.emplace());
            }
            if (key == "mime" && !std::exchange(seen_mime, true))
                return json.string(args.mime);
            if (key == "bytes" && !std::exchange(seen_bytes, true))
                return json.byte_array(args.bytes);
            if (key == base64_field && !std::exchange(seen_base64, true)) {
                std::string_view encoded;
                if (!json.unescaped_string(encoded))
                    return false;
                auto decoded = base64_decode_strict(encoded);
                if (!decoded)
                    return false;
                args.bytes = std::move(*decoded);
                return true;
            }
            return false;
        });
    };
    bool const read = json.object([&](std::string const& key) { return key == "args" && !std::exchange(seen_args, true) && read_args(); });
    // Text after the outer object is refused too. A missing file name is allowed, a missing type
    // is not.
    if (!read || !json.at_end() || !seen_args || !seen_mime)
        return std::nullopt;
    if (attached) {
        if (seen_bytes || seen_base64)
            return std::nullopt;
        args.bytes.assign(attached->begin(), attached->end());
    } else if (seen_bytes == seen_base64) {
        // Equal flags mean that neither content key was given, or both were.
        return std::nullopt;
    }
    return args;
}

// The result points at the table or a literal, not at the input, so it stays valid after `mime` is
// gone. "Image/PNG" gives "png"; "text/plain; charset=utf-8" gives "bin".
std::string_view extension_for_mime(std::string_view mime)
{
    auto const lower = ascii_lower(mime);
    for (auto const& [type, extension] : mime_extensions)
        if (lower == type)
            return extension;
    return "bin";
}

std::string attachment_name_sanitise(std::string_view name)
{
    std::string out;
    // A replaced character and the "_" put in its place are one byte each, so replacing never
    // lengthens the name.
    out.reserve(name.size());
    for_each_code_point(name, [&](char32_t c, std::string_view bytes) {
        bool const replaced = c < 0x20 || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'\\' || c == U'|';
        if (replaced)
            out += '_';
        else
            out += bytes;
    });
    return out;
}

// Blanks and dots may alternate, so each pass trims and then takes off a single dot: ". a ."
// becomes " a .", then "a ", then "a". A name of nothing else ends up empty. The result is a view
// into `name`.
std::string_view trim_name(std::string_view name)
{
    for (;;) {
        auto const trimmed = trim(name);
        if (!trimmed.empty() && trimmed.front() == '.')
            name = trimmed.substr(1);
        else if (!trimmed.empty() && trimmed.back() == '.')
            name = trimmed.substr(0, trimmed.size() - 1);
        else
            return trimmed;
    }
}

// With a count of 5, "Report.PDF" becomes "Report-5.pdf", "note." becomes "note" marked as
// replacing, and a missing name with type image/png becomes "attachment-5-5.png", the count being
// in the base as well.
AttachmentFileName attachment_file_name(std::optional<std::string> const& filename, std::string_view mime, std::uint64_t nanoseconds)
{
    auto const name = filename ? last_component(*filename) : std::nullopt;
    auto const parts = name ? std::optional(split_name(*name)) : std::nullopt;
    // The name's own extension wins over the type; the type is asked only when there is no name or
    // the name has no extension.
    auto const extension = parts && parts->extension ? ascii_lower(*parts->extension) : std::string(extension_for_mime(mime));
    std::string base;
    if (parts) {
        // Kept in a variable because `trimmed` is a view into it.
        auto const sanitised = attachment_name_sanitise(parts->stem);
        auto const trimmed = trim_name(sanitised);
        base = trimmed.empty() ? std::string("attachment") : std::string(first_scalars(trimmed, max_base_length));
    } else {
        base = fmt::format("attachment-{}", nanoseconds);
    }
    // Reached only for a name ending in ".", as each row of the type table and the "bin" fallback
    // are non-empty.
    if (extension.empty())
        return { base, true };
    return { fmt::format("{}-{}.{}", base, nanoseconds, extension), false };
}

std::optional<std::string> program_extension(std::string_view file_name)
{
    // A name without an extension gives nullopt, which equals no row of the list.
    auto const extension = final_extension(file_name);
    for (auto const program : program_extensions)
        if (extension == program)
            return extension;
    return std::nullopt;
}

std::optional<std::string> markup_extension(std::string_view file_name)
{
    auto const extension = final_extension(file_name);
    for (auto const markup : markup_extensions)
        if (extension == markup)
            return extension;
    return std::nullopt;
}

Result<std::filesystem::path, error::AppError> private_temp_folder(std::filesystem::path temp)
{
    std::error_code failure;
    // `failure` stays clear when a folder was given, so the check that follows concerns the lookup
    // of the system's folder alone.
    if (temp.empty())
        temp = std::filesystem::temp_directory_path(failure);
    if (failure)
        return error::AppError::other("create temp dir: " + text::os_error_text(failure));
    // Folders that already exist are no error here.
    std::filesystem::create_directories(temp, failure);
    if (failure)
        return error::AppError::other("create temp dir: " + text::os_error_text(failure));
#ifdef _WIN32
    // The user's temporary folder is the user's own on Windows: "velmora"
    // inside it, a real folder (a junction planted there is refused).
    auto const checked = fs::plain_folder_inside(temp, "velmora");
    if (!checked)
        return error::AppError::other("create temp dir: " + text::os_error_text(checked.error()));
    // The check itself succeeded, so there is no system error to pass on; EACCES stands in for
    // one.
    if (*checked != fs::FolderCheck::Plain)
        return create_failure(EACCES);
    return temp / "velmora";
#else
    auto const user = ::geteuid();
    // A shared temporary folder: whoever made "velmora" first owns it, and
    // another user's files must not mix with this user's.
    for (auto const& name : { std::string("velmora"), fmt::format("velmora-{}", user) }) {
        auto const folder = temp / name;
        auto opened = open_folder(folder);
        if (!opened)
            return create_failure(opened.error());
        auto& [handle, owner] = *opened;
        if (owner != user)
            continue;
        // The mode given to mkdir counts only at creation, so a folder from before may be open
        // wider. The change goes through the descriptor and thus hits the very folder whose owner
        // was checked.
        if (::fchmod(handle.get(), 0700) != 0)
            return create_failure(errno);
        return folder;
    }
    return create_failure(EACCES);
#endif
}

Result<std::string, error::AppError> open_attachment_in_default_app(OpenAttachmentArgs const& args, std::filesystem::path const& temp_root,
    platform::Launcher& launcher, system_log::Clock const& clock)
{
    auto const since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    // A clock set before its epoch gives 0 instead of wrapping round to a huge unsigned number.
    auto const nanoseconds = since_epoch < 0 ? std::uint64_t(0) : static_cast<std::uint64_t>(since_epoch);
    auto [name, replacing] = attachment_file_name(args.filename, args.mime, nanoseconds);
    // Checks the finished name, not the one given: "setup.exe." has an empty extension, yet its
    // final name is "setup.exe". A refusal here leaves nothing on disk.
    if (auto const program = program_extension(name))
        return error::AppError::other(fmt::format("refusing to open {}: .{} files can run programs", name, *program));
    // "page-5.html" is written as "page-5.html.txt". This must follow the program check, which
    // would otherwise see only "txt".
    if (markup_extension(name))
        name += as_text_suffix;

    auto const folder = TRY(private_temp_folder(temp_root));
    auto const path = folder / text::path_of(name);
    // Pointer and length together keep zero bytes inside the content from ending it early.
    std::string_view const bytes(reinterpret_cast<char const*>(args.bytes.data()), args.bytes.size());
    // A name without a count may still exist from an earlier opening, so it is replaced; a counted
    // name is written as a new file.
    auto const written = replacing ? fs::replace(path, bytes, private_file_mode) : fs::write_new(folder, name, bytes, private_file_mode);
    if (!written)
        return error::AppError::other(fmt::format("write temp file {}: {}", display(path), text::os_error_text(written.error())));

    // The written file stays in place whether or not the launch succeeds.
    auto launched = launcher.open(text::path_utf8(path));
    if (!launched)
        return error::AppError::other(fmt::format("open default app for {}: {}", display(path), launched.error()));
    return display(path);
}

} // namespace velmora::attachments
