/*
 * Turns launcher.json into a data folder and a listen address, with defaults when reading fails.
 * load_launcher_config reads the file up to a size cap and hands the bytes to
 * parse_launcher_config, which runs nlohmann's SAX parser over tracking iterators. The parser's
 * events fill two optional fields or record one refusal, and the read position shared by the
 * iterators turns that refusal into a line and column. Unset fields take their defaults only after
 * the whole text was accepted.
 */
#include "launcher_config.hpp"

#ifdef _WIN32
#include "platform/windows_text.hpp"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmora::launcher {

namespace {

using json = nlohmann::json;

// A byte iterator that remembers how far the parser has read, so a refusal
// from the handler can say where reading stopped.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    TrackingIterator() = default;
    TrackingIterator(char const* at, char const** furthest)
        : m_at(at)
        , m_furthest(furthest)
    {
    }
    // Only a dereference counts as reading, so reaching the end never moves the mark past the last
    // byte. The maximum keeps an older copy from moving it back.
    reference operator*() const
    {
        *m_furthest = std::max(*m_furthest, m_at);
        return *m_at;
    }
    TrackingIterator& operator++()
    {
        ++m_at;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        auto copy = *this;
        ++m_at;
        return copy;
    }
    bool operator==(TrackingIterator const& other) const { return m_at == other.m_at; }

private:
    char const* m_at = nullptr;
    // Points outside the iterator so that the parser's copies all report to one mark; that
    // variable must outlive them.
    char const** m_furthest = nullptr;
};

// Reads the two fields straight from nlohmann's SAX events: the DOM parser
// would accept a byte-order mark and let a repeated key win.
class ConfigHandler : public nlohmann::json_sax<json> {
public:
    std::optional<std::string> data_dir;
    std::optional<std::string> bind;
    std::optional<std::string> refusal;

    // Returning false from an event stops the parser; true lets it go on, also past values that
    // are skipped.
    bool null() override { return value("null"); }
    bool boolean(bool flag) override { return value(flag ? "boolean `true`" : "boolean `false`"); }
    bool number_integer(number_integer_t number) override { return value("integer `" + std::to_string(number) + "`"); }
    bool number_unsigned(number_unsigned_t number) override { return value("integer `" + std::to_string(number) + "`"); }
    bool number_float(number_float_t, string_t const& text) override { return value("floating point `" + text + "`"); }
    bool binary(binary_t&) override { return value("bytes"); }
    bool string(string_t& text) override
    {
        if (m_depth == 0)
            return refuse("invalid type: string " + json(text).dump() + ", expected struct LauncherConfig");
        if (m_depth > 1)
            return true;
        auto* field = current_field();
        // Null means a skipped key or a surplus array element; only the latter has set m_refused
        // and must stop the parser.
        if (field == nullptr)
            return !m_refused;
        *field = text;
        return true;
    }
    bool start_object(std::size_t) override { return open("map"); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open("sequence"); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        // Keys of nested objects are passed over, so a "bind" inside a skipped value neither fills
        // the field nor counts as a duplicate.
        if (m_depth != 1)
            return true;
        // Without this, the value of an unknown key would land in the last known field.
        m_key.reset();
        if (name == "data_dir" || name == "bind") {
            auto& seen = name == "data_dir" ? m_seen_data_dir : m_seen_bind;
            if (seen)
                return refuse("duplicate field `" + name + "`");
            seen = true;
            m_key = name;
        }
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error) override
    {
        std::string text = error.what();
        // nlohmann's "[json.exception.parse_error.101] " tag says nothing to a reader.
        if (auto tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != std::string::npos)
            text.erase(0, tag_end + 2);
        m_syntax = true;
        refusal = std::move(text);
        return false;
    }
    bool syntax_error() const { return m_syntax; }

private:
    // The field the next top-level value fills, or null when it is skipped.
    std::optional<std::string>* current_field()
    {
        if (m_top_is_array) {
            // Each call uses up one array position, so a value may ask only once. For
            // ["a","b","c"] the indexes are 0, 1 and 2, and the last is refused with "invalid
            // length 3".
            auto index = m_array_index++;
            if (index == 0)
                return &data_dir;
            if (index == 1)
                return &bind;
            refuse("invalid length " + std::to_string(index + 1) + ", expected struct LauncherConfig with 2 elements");
            return nullptr;
        }
        if (!m_key)
            return nullptr;
        return *m_key == "data_dir" ? &data_dir : &bind;
    }
    // A scalar other than a string.
    bool value(std::string const& described)
    {
        if (m_depth == 0)
            return refuse("invalid type: " + described + ", expected struct LauncherConfig");
        if (m_depth > 1)
            return true;
        if (current_field() == nullptr)
            return !m_refused;
        return refuse("invalid type: " + described + ", expected a string");
    }
    // A container is accepted at the top or as the value of a skipped key. The call to
    // current_field may itself refuse a surplus array element, so m_refused has to be tested after
    // it.
    bool open(std::string const& described)
    {
        if (m_depth == 0) {
            m_top_is_array = described == "sequence";
        } else if (m_depth == 1 && current_field() != nullptr) {
            return refuse("invalid type: " + described + ", expected a string");
        } else if (m_refused) {
            return false;
        }
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }
    bool refuse(std::string message)
    {
        m_refused = true;
        refusal = std::move(message);
        return false;
    }

    // Containers now open: 0 before the top-level value, 1 among its direct members, more inside a
    // skipped value.
    std::size_t m_depth = 0;
    bool m_top_is_array = false;
    std::size_t m_array_index = 0;
    std::optional<std::string> m_key;
    bool m_seen_data_dir = false;
    bool m_seen_bind = false;
    bool m_refused = false;
    bool m_syntax = false;
};

ConfigError error_at(std::string_view bytes, std::size_t offset, std::string message)
{
    ConfigError error { std::move(message), 1, 1 };
    for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++error.line;
            error.column = 1;
        } else {
            ++error.column;
        }
    }
    return error;
}

} // namespace

velmora::Result<LauncherConfig, ConfigError> parse_launcher_config(std::string_view bytes)
{
    // nlohmann skips a leading byte-order mark; the file format has none.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return error_at(bytes, 0, "expected value, found a byte-order mark");

    char const* begin = bytes.data();
    char const* furthest = begin;
    ConfigHandler handler;
    bool accepted = json::sax_parse(TrackingIterator(begin, &furthest), TrackingIterator(begin + bytes.size(), &furthest), &handler,
        nlohmann::detail::input_format_t::json, /* strict: nothing may follow */ true, /* ignore_comments */ false);
    if (!accepted || handler.refusal) {
        std::string message = handler.refusal.value_or("invalid JSON");
        return error_at(bytes, static_cast<std::size_t>(furthest - begin), std::move(message));
    }
    LauncherConfig config;
    // The default folder is looked up only when the key is missing; an empty string in the file
    // counts as present.
    config.data_dir = handler.data_dir ? platform::path_from_utf8(*handler.data_dir) : default_data_dir();
    config.bind = handler.bind.value_or(default_bind);
    return config;
}

std::filesystem::path default_data_dir()
{
    std::filesystem::path base;
#ifdef _WIN32
    // The variable as the native (UTF-16) path it is: through UTF-8 text it
    // would come back in the ANSI code page.
    if (auto program_data = platform::environment_path("ProgramData"))
        base = *program_data;
    else if (auto data = platform::user_data_folder())
        base = *data;
    else
        base = ".";
    return base / "velmora";
#else
    // Not the user data folder's "velmora": that one is the desktop client's
    // (its log, its web-view cache) and is often readable by every local
    // user. Patient data gets a folder of its own.
    if (auto data = platform::user_data_folder())
        base = *data;
    else
        base = ".";
    return base / "velmora-server";
#endif
}

LauncherConfig default_launcher_config()
{
    return LauncherConfig { default_data_dir(), default_bind };
}

std::optional<std::filesystem::path> launcher_settings_path()
{
    auto folder = platform::settings_folder();
    if (!folder)
        return std::nullopt;
    return *folder / "velmora" / "launcher.json";
}

LauncherConfig load_launcher_config()
{
    auto path = launcher_settings_path();
    if (!path)
        return default_launcher_config();
    std::ifstream file(*path, std::ios::binary);
    if (!file)
        return default_launcher_config();
    std::string bytes;
    char buffer[8192];
    // A short last block makes read fail while gcount is still positive, so its bytes are kept and
    // the next round ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        // Checked after each block, so reading stops at most 8192 bytes beyond the cap; exactly
        // 1048576 bytes still pass.
        if (bytes.size() > max_settings_bytes)
            return default_launcher_config();
    }
    // Reaching the end also sets failbit, so only badbit tells a read error from a complete file.
    if (file.bad())
        return default_launcher_config();
    auto parsed = parse_launcher_config(bytes);
    if (!parsed)
        return default_launcher_config();
    return std::move(parsed).value();
}

} // namespace velmora::launcher
