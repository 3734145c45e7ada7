#pragma once
// In-memory limits on how often one key (a user, an e-mail address, a
// client address) may do something costly. Both tables are bounded: when
// one is full, keys that have nothing left to remember go first. A failure
// of a new key that still finds no room is not remembered (the limit per
// client address bounds how fast one client adds keys); a new bucket that
// finds no room is refused.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora {

// Failures per key within a sliding window: past `max_failures` the key is
// refused until its oldest failure leaves the window. A success forgets it.
class FailureWindow {
public:
    using Clock = std::chrono::steady_clock;

    FailureWindow(std::size_t max_failures, std::chrono::seconds window, std::size_t max_keys);
    FailureWindow(FailureWindow const&) = delete;
    FailureWindow& operator=(FailureWindow const&) = delete;

    // Nothing while the key may try; otherwise how long until it may (at least one second).
    std::optional<std::chrono::seconds> refused_for(std::string_view key, Clock::time_point now = Clock::now());
    // Whether the key has a failure within the window.
    bool has_failures(std::string_view key, Clock::time_point now = Clock::now());
    void record_failure(std::string_view key, Clock::time_point now = Clock::now());
    void forget(std::string_view key);

private:
    // Called with m_lock held: drops failures older than the window from `failures`.
    void expire(std::deque<Clock::time_point>& failures, Clock::time_point now) const;
    // Called with m_lock held: drops every key with no failure left in the window.
    void prune(Clock::time_point now);

    std::size_t const m_max_failures;
    std::chrono::seconds const m_window;
    std::size_t const m_max_keys;
    std::mutex m_lock;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_failures;
};

// A token bucket per key: `rate` tokens a second up to `burst`; each action takes one.
class RateBuckets {
public:
    using Clock = std::chrono::steady_clock;

    RateBuckets(double rate_per_second, double burst, std::size_t max_keys);
    RateBuckets(RateBuckets const&) = delete;
    RateBuckets& operator=(RateBuckets const&) = delete;

    // Takes a token for `key`: false (nothing taken) when its bucket is empty.
    bool take(std::string_view key, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point filled_at;
    };
    double const m_rate;
    double const m_burst;
    std::size_t const m_max_keys;
    std::mutex m_lock;
    std::unordered_map<std::string, Bucket> m_buckets;
};

// Failed sign-ins. Every attempt costs a full Argon2id verification by
// design, so without limits one client could keep every verification slot
// busy, and guess passwords without end. They are kept so that nobody can
// turn them on a colleague:
// - per (e-mail, client address): the guesser at one workstation is
//   stopped there, and the account's owner at his own workstation is not;
// - per client address, whatever the e-mail: one address flooding unknown
//   accounts is stopped;
// - per e-mail across addresses: past `email_failures_before_spacing`
//   failures within the window, attempts for that e-mail from addresses
//   that failed it lately take turns, one per `email_spacing`, so guessing
//   from many addresses stays slow; an address that has not failed it
//   lately (its owner's, as a rule) passes at once.
// A success forgets the failures of its (e-mail, address) and its address;
// the e-mail's own count runs out with the window.
struct SignInLimits {
    static constexpr std::size_t max_failures = 10;
    static constexpr std::chrono::seconds window { 60 };
    static constexpr std::size_t max_keys = 100'000;
    static constexpr std::size_t email_failures_before_spacing = 10;
    static constexpr std::chrono::seconds email_spacing { 2 };
    // The key of an (e-mail, address) pair.
    static std::string pair_key(std::string_view email, std::string_view address)
    {
        std::string key(email);
        key += '\n';
        key += address;
        return key;
    }
    FailureWindow by_email_and_address { max_failures, window, max_keys };
    FailureWindow by_address { max_failures, window, max_keys };
    FailureWindow by_email { email_failures_before_spacing, window, max_keys };
    RateBuckets email_turns { 1.0 / static_cast<double>(email_spacing.count()), 1.0, max_keys };
};

} // namespace velmora
