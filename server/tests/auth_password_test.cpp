// Argon2id password hashes: the stored form, verification with the
// parameters written in the hash, errors versus mismatches, the decoy, and
// the cap on concurrent computations.

#include "core/blocking_slots.hpp"
#include "auth/password.hpp"
#include "test_support/db_helpers.hpp"

#include <argon2.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using test::must;

// A hash as another program (or an older server) might have written it.
std::string foreign_hash(argon2_type type, std::uint32_t passes, std::uint32_t memory_kib, std::uint32_t lanes, std::string const& password)
{
    // A fixed salt of 16 bytes makes the result the same on each run.
    std::string const salt = "sixteen byte slt";
    // The length from argon2_encodedlen has room for the closing zero byte. Its arguments,
    // including the 32 bytes of output, must agree with those of argon2_hash below, or the buffer
    // may be too small.
    std::string encoded(argon2_encodedlen(passes, memory_kib, lanes, salt.size(), 32, type), '\0');
    // The null pointer skips the raw output; the encoded text is what the tests need.
    int rc = argon2_hash(passes, memory_kib, lanes, password.data(), password.size(), salt.data(), salt.size(),
        nullptr, 32, encoded.data(), encoded.size(), type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK)
        throw std::runtime_error(argon2_error_message(rc));
    // Cuts the text at the zero byte argon2 wrote. Left in place, the padding would become part of
    // the stored hash and spoil its last field.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

TEST(PasswordHash, StoredForm)
{
    // The same password is hashed twice so that the two results can be compared for their salts at
    // the end.
    auto first = must(hash_password("correct horse"));
    auto second = must(hash_password("correct horse"));
    for (auto const& hash : { first, second }) {
        EXPECT_EQ(hash.size(), password_hash_length);
        EXPECT_TRUE(hash.starts_with(password_hash_prefix)) << hash;
        // Base64 without padding holds 6 bits a character: a salt of 16 bytes (128 bits) takes 22
        // characters and an output of 32 bytes (256 bits) takes 43.
        EXPECT_TRUE(std::regex_match(hash.substr(password_hash_prefix.size()), std::regex("[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}"))) << hash;
        EXPECT_TRUE(must(verify_password("correct horse", hash)));
        EXPECT_FALSE(must(verify_password("correct horse ", hash))) << "no trimming";
        EXPECT_FALSE(must(verify_password("Correct horse", hash)));
    }
    EXPECT_NE(first, second) << "each hash has its own salt";

    // hash_password sets no minimum length of its own. An empty password gets an ordinary hash,
    // which a single blank does not match.
    auto empty = must(hash_password(""));
    EXPECT_TRUE(must(verify_password("", empty)));
    EXPECT_FALSE(must(verify_password(" ", empty)));
}

TEST(PasswordHash, VerifiesWithTheParametersWrittenInTheHash)
{
    auto const password = std::string("pässwörd");
    // The last two rows edit this text, so the patterns they search for must agree with the
    // numbers given here: memory 19456, two passes, one lane.
    auto const standard = foreign_hash(Argon2_id, 2, 19456, 1, password);
    struct Case {
        std::string_view name;
        std::string hash;
    } const cases[] = {
        { "more memory, passes and lanes", foreign_hash(Argon2_id, 3, 32768, 4, password) },
        { "fewer of each", foreign_hash(Argon2_id, 1, 8192, 1, password) },
        { "argon2i", foreign_hash(Argon2_i, 2, 8192, 2, password) },
        { "argon2d", foreign_hash(Argon2_d, 2, 8192, 1, password) },
        // A PHC string may leave the version out (meaning the current one) and order parameters freely.
        { "no version field", std::regex_replace(standard, std::regex("\\$v=19"), "") },
        { "parameters in another order", std::regex_replace(standard, std::regex("m=19456,t=2,p=1"), "p=1,t=2,m=19456") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(must(verify_password(password, c.hash))) << c.hash;
        // A second password that must fail shows that the hash was really computed and not merely
        // accepted.
        EXPECT_FALSE(must(verify_password("password", c.hash))) << c.hash;
    }
}

TEST(PasswordHash, NotPhcIsAnErrorAnythingElseIsFalse)
{
    // The hash belongs to the very password checked below. Rows that keep its salt and output but
    // change a parameter therefore get False because of that parameter, not because of a wrong
    // password.
    auto const real = must(hash_password("secret12"));
    auto const salt_and_output = real.substr(password_hash_prefix.size());
    // Error is for text that cannot be read as a PHC string. False is for a string that can be
    // read but not matched, such as one with version 42 or without an output.
    enum class Outcome { Error, False };
    struct Case {
        std::string_view name;
        std::string stored;
        Outcome outcome;
    } const cases[] = {
        { "empty", "", Outcome::Error },
        { "plain text", "secret12", Outcome::Error },
        { "lone dollar", "$", Outcome::Error },
        { "upper-case algorithm", "$ARGON2ID$v=19$m=19456,t=2,p=1$" + salt_and_output, Outcome::Error },
        { "bad salt characters", "$argon2id$v=19$m=19456,t=2,p=1$c2Fs!dA$" + real.substr(real.rfind('$') + 1), Outcome::Error },
        { "output not base64", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$@@@@", Outcome::Error },
        { "trailing field", real + "$extra", Outcome::Error },
        { "another algorithm", "$scrypt$ln=15,r=8,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA", Outcome::False },
        { "no salt", "$argon2id$v=19$m=19456,t=2,p=1", Outcome::False },
        { "no output", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0", Outcome::False },
        { "unknown version", "$argon2id$v=42$m=19456,t=2,p=1$" + salt_and_output, Outcome::False },
        { "memory below its floor", "$argon2id$v=19$m=1,t=2,p=1$" + salt_and_output, Outcome::False },
        { "zero passes", "$argon2id$v=19$m=19456,t=0,p=1$" + salt_and_output, Outcome::False },
        { "unknown parameter", "$argon2id$v=19$m=19456,t=2,p=1,x=5$" + salt_and_output, Outcome::False },
        { "salt shorter than eight bytes", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$" + real.substr(real.rfind('$') + 1), Outcome::False },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_password("secret12", c.stored);
        if (c.outcome == Outcome::Error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), ApiErrorKind::Argon2);
            // The prefix alone is compared, since the rest of the message depends on what was
            // wrong with the text.
            EXPECT_TRUE(result.error().message().starts_with("argon2 error: ")) << result.error().message();
        } else {
            // The value may be read only after this; a failure here prints the error that came
            // instead.
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_FALSE(*result);
        }
    }
}

// Times the work three times and returns the middle value, so one slow run does not count: 9, 5
// and 40 ms give 9. The steady clock is not moved by changes to the system time.
double seconds_for(auto&& work)
{
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[1];
}

TEST(PasswordHash, DecoyParsesAndCostsAFullComputation)
{
    EXPECT_EQ(decoy_password_hash.size(), 96u);
    EXPECT_TRUE(decoy_password_hash.starts_with(password_hash_prefix));
    // One character fewer than the 43 a new hash has: 42 characters carry 252 bits, which makes 31
    // whole bytes of output.
    EXPECT_EQ(decoy_password_hash.substr(decoy_password_hash.rfind('$') + 1).size(), 42u);

    // The decoy must give False and not an error, as an error would mean that the text was refused
    // before any hashing.
    auto decoy = verify_password("whatever", decoy_password_hash);
    ASSERT_TRUE(decoy.has_value()) << decoy.error().message();
    EXPECT_FALSE(*decoy);

    // A decoy that failed early would return in microseconds; a real check
    // takes milliseconds. The bound is loose so a busy machine passes.
    auto const real = must(hash_password("whatever else"));
    // The password is wrong for this hash as well, so both timings are of a failed check.
    auto real_time = seconds_for([&] { (void)verify_password("whatever", real); });
    auto decoy_time = seconds_for([&] { (void)verify_password("whatever", decoy_password_hash); });
    // With a real check of 20 ms, the decoy has to take more than 6 ms.
    EXPECT_GT(decoy_time, real_time * 0.3) << "decoy " << decoy_time << " s, real " << real_time << " s";
}

TEST(PasswordHash, AsyncFormsRunOffTheCallingThread)
{
    boost::asio::io_context context;
    // run_for runs the coroutine on the thread that calls it, so this is the thread to which the
    // coroutine must return.
    auto const caller = std::this_thread::get_id();
    // Stays empty if the coroutine does not finish in time, and then the comparison with true
    // fails.
    std::optional<bool> verified;
    // The coroutine uses the locals by reference, so they must live until run_for returns. The
    // completion handler throws an escaped exception again, which brings it out of run_for and
    // fails the test.
    boost::asio::co_spawn(context, [&]() -> boost::asio::awaitable<void> {
            // Awaitables are named first: g++ 12 mishandles temporaries inside co_await.
            auto hashing = hash_password_async("offloaded");
            auto hash = co_await std::move(hashing);
            EXPECT_EQ(std::this_thread::get_id(), caller) << "resumes on the caller's executor";
            auto verifying = verify_password_async("offloaded", must(std::move(hash)));
            auto result = co_await std::move(verifying);
            verified = must(std::move(result));
        }, [](std::exception_ptr error) { if (error) std::rethrow_exception(error); });
    // Returns as soon as no work is left; the 20 seconds only keep a hang from lasting forever.
    context.run_for(std::chrono::seconds(20));
    EXPECT_EQ(verified, true);
    // hardware_concurrency may return 0 when the number is unknown, and a limit of 0 would let
    // nothing run.
    EXPECT_EQ(argon2_parallel_limit(), std::max(1u, std::thread::hardware_concurrency()));
}

// More work than slots: never more than the slot count at once, and every
// piece of work still finishes.
TEST(BlockingSlotsTest, NeverMoreAtOnceThanSlots)
{
    constexpr std::size_t slot_count = 2;
    constexpr int jobs = 8;
    BlockingSlots slots(slot_count);
    // Atomic because the pieces of work run at the same time on different threads.
    std::atomic<int> running = 0;
    std::atomic<int> peak = 0;
    std::atomic<int> finished = 0;

    boost::asio::io_context context;
    for (int job = 0; job < jobs; ++job) {
        boost::asio::co_spawn(context, [&]() -> boost::asio::awaitable<void> {
                auto work = [&] {
                    int now = ++running;
                    int seen = peak.load();
                    // Raises the peak to this count unless another thread has already stored a
                    // higher one. A failed exchange loads the current peak into `seen`, and the
                    // loop tests again.
                    while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
                    // Keeps the slot busy long enough for jobs to overlap. Without the pause each
                    // might end before the next began, and the peak could stay at 1.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // Counted down before the work returns, so a job that has given up its slot is
                    // no longer in the count.
                    --running;
                };
                auto running_work = slots.run(std::move(work));
                co_await std::move(running_work);
                ++finished;
            }, boost::asio::detached);
    }
    context.run_for(std::chrono::seconds(20));
    EXPECT_EQ(finished.load(), jobs);
    // Equality tests both sides: no more than two at once, and two really did run together.
    EXPECT_EQ(peak.load(), int(slot_count));
}

TEST(BlockingSlotsTest, ThrowingWorkFreesItsSlot)
{
    // With a single slot, a throw that kept it would leave the second piece of work waiting until
    // the time runs out, and the outcome would stay at 1.
    BlockingSlots slots(1);
    boost::asio::io_context context;
    int outcome = 0;
    boost::asio::co_spawn(context, [&]() -> boost::asio::awaitable<void> {
            auto failing = slots.run([]() -> int { throw std::runtime_error("boom"); });
            try {
                // The exception thrown inside the work comes out here, in the awaiting coroutine,
                // with its type kept.
                co_await std::move(failing);
            } catch (std::runtime_error const&) {
                outcome = 1;
            }
            auto succeeding = slots.run([] { return 10; });
            outcome += co_await std::move(succeeding);
        }, boost::asio::detached);
    context.run_for(std::chrono::seconds(10));
    // 1 from the caught exception plus 10 from the second run; 10 alone would mean that the
    // exception was lost.
    EXPECT_EQ(outcome, 11);
}

} // namespace
} // namespace velmora
