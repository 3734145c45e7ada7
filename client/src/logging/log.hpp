#pragma once
// The client's logging facade: levels, literal target strings, a global
// maximum level and one sink slot, set once. A record below the maximum
// level, or one the sink's filter refuses, is not produced at all: the
// VELMORA_LOG macros test enabled() before formatting, so their arguments are
// not even computed.
//
// Any thread may log. The facade itself takes no lock; the sink serialises
// its own writes.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::logging {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };
// A maximum level; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

inline LevelFilter to_filter(Level level) { return static_cast<LevelFilter>(level); }
// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Targets are literal strings, never derived from C++ namespaces: the file
// filter and the interface's log viewer read them.
namespace targets {
inline constexpr std::string_view lib = "velmora_lib";
inline constexpr std::string_view system_log = "velmora_lib::system_log";
inline constexpr std::string_view frontend = "velmora_lib::frontend";
inline constexpr std::string_view export_ = "velmora_lib::export";
inline constexpr std::string_view pdf = "velmora_lib::pdf";
inline constexpr std::string_view shell = "velmora_lib::shell";
inline constexpr std::string_view panic = "panic";
} // namespace targets

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    // Drops the record unless enabled() passes it; never throws.
    virtual void log(Record const& record) = 0;
    virtual void flush() = 0;
};

class Facade {
public:
    Facade() = default;
    ~Facade() { delete m_sink.load(); }
    Facade(Facade const&) = delete;
    Facade& operator=(Facade const&) = delete;

    // The process-wide facade; lives until the process ends.
    static Facade& global();

    // Fills the one slot; false (and the sink dropped) when it is already filled.
    bool set_sink(std::unique_ptr<Sink> sink);
    bool has_sink() const { return m_sink.load(std::memory_order_acquire) != nullptr; }

    void set_max_level(LevelFilter level) { m_max_level.store(level, std::memory_order_relaxed); }
    LevelFilter max_level() const { return m_max_level.load(std::memory_order_relaxed); }

    // Within the maximum level and passed by the sink's filter.
    bool enabled(Level level, std::string_view target) const
    {
        if (to_filter(level) > max_level())
            return false;
        auto const* sink = m_sink.load(std::memory_order_acquire);
        return sink && sink->enabled(level, target);
    }

    // Hands a formatted record to the sink; callers test enabled() first.
    void write(Level level, std::string_view target, std::string_view message) const;

private:
    std::atomic<LevelFilter> m_max_level { LevelFilter::Off };
    std::atomic<Sink*> m_sink { nullptr };
};

} // namespace velmora::logging

#define VELMORA_LOG_TO(facade, level, target, ...)                                           \
    do {                                                                                     \
        auto const& velmora_log_facade = (facade);                                           \
        if (velmora_log_facade.enabled((level), (target)))                                   \
            velmora_log_facade.write((level), (target), ::fmt::format(__VA_ARGS__));          \
    } while (false)

#define VELMORA_LOG(level, target, ...) VELMORA_LOG_TO(::velmora::logging::Facade::global(), level, target, __VA_ARGS__)
