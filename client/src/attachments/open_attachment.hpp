#pragma once
// Opening a note's attachment with the desktop's default application: the
// bytes are written to a new private file in the client's own temporary
// folder, under a safe name with the right extension, and handed to the
// launcher. Types that can run programs are refused; markup a browser would
// render with its scripts (HTML, SVG, XML) is opened as text.

#include "error/app_error.hpp"
#include "platform/launcher.hpp"
#include "logging/file_logger.hpp"

#include "velmora/common/decode_error.hpp"
#include "velmora/common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::attachments {

struct OpenAttachmentArgs {
    std::optional<std::string> filename;
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

// The content comes as `bytes`, one number 0..255 per byte, as
// `data_base64`, one standard Base64 text (canonical padding), or beside
// the arguments as `attached` raw bytes: the web view carries 20 million
// numbers in over a minute, and the interface sends the raw bytes where the
// app's scheme takes them, the Base64 text elsewhere. Exactly one of the
// three is given.
Result<OpenAttachmentArgs, DecodeError> read_open_attachment_args(nlohmann::json const& value, std::optional<std::string_view> attached = std::nullopt);

// The call's whole argument text {"args": {"filename", "mime", "bytes" or
// "data_base64" unless attached}} read in one pass with the bytes going straight into their
// vector: as a JSON tree, 20 million numbers would cost over 300 MB and
// seconds. Anything else (another key, a key twice, a value out of range,
// Base64 that does not decode, bad JSON) gives nullopt, and the caller reads
// the arguments the ordinary way, which words the complaint.
std::optional<OpenAttachmentArgs> read_open_attachment_call(std::string_view text, std::optional<std::string_view> attached = std::nullopt);

// The extension for a content type (ASCII case ignored, exact match, so a
// type with parameters matches nothing): "bin" when the table has no row.
std::string_view extension_for_mime(std::string_view mime);

// Replaces " * / : < > ? \ | and characters below U+0020 by "_".
std::string attachment_name_sanitise(std::string_view name);
// Removes White_Space and "." from both ends.
std::string_view trim_name(std::string_view name);

// The file name the bytes are written under; `nanoseconds` keeps the names
// of two openings apart, except for a file name ending in ".", whose file
// has no count or extension and is replaced.
struct AttachmentFileName {
    std::string name;
    bool replaces = false;
};
AttachmentFileName attachment_file_name(std::optional<std::string> const& filename, std::string_view mime, std::uint64_t nanoseconds);

// The extension of a final file name that marks a program or script (ASCII
// case ignored, trailing dots and blanks dropped), or nullopt.
std::optional<std::string> program_extension(std::string_view file_name);

// The extension of a final file name that marks a document a browser would
// render, scripts and outside images included (HTML, SVG, XML and their
// kin; ASCII case ignored, trailing dots and blanks dropped), or nullopt.
// Such a file is written with ".txt" after its name, so the desktop shows
// its text instead of handing it to a browser.
std::optional<std::string> markup_extension(std::string_view file_name);

// The private folder inside `temp` (the system's when empty): temp/velmora,
// or temp/velmora-<uid> when another user owns that; a real folder owned by
// this user with mode 0700. The error is the system's text.
Result<std::filesystem::path, error::AppError> private_temp_folder(std::filesystem::path temp);

// The whole command; answers the written file's full path.
Result<std::string, error::AppError> open_attachment_in_default_app(OpenAttachmentArgs const& args, std::filesystem::path const& temp_root,
    platform::Launcher& launcher, system_log::Clock const& clock);

} // namespace velmora::attachments
