#pragma once
// Password hashing: Argon2id in the PHC string format, with fixed costs for
// new hashes and the costs written in the string for verification, so hashes
// made elsewhere (or with other costs) keep working. Passwords are hashed as
// the bytes they arrive with: no trimming, no normalisation, no length limit.

#include "core/blocking_slots.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Costs of new hashes: 19 MiB, two passes, one lane.
constexpr std::uint32_t argon2_memory_kib = 19'456;
constexpr std::uint32_t argon2_passes = 2;
constexpr std::uint32_t argon2_lanes = 1;
constexpr std::size_t argon2_salt_bytes = 16;
constexpr std::size_t argon2_output_bytes = 32;

// Passwords chosen by a user (a change, the first administrator) need this
// many code points; sign-in never checks length.
constexpr std::size_t min_password_length = 8;

// Every new hash starts with this and is password_hash_length characters long.
constexpr std::string_view password_hash_prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
constexpr std::size_t password_hash_length = 97;

// Verified against when a sign-in names no user, so an unknown e-mail costs
// the same full Argon2id computation as a wrong password. Its outcome is never
// used; its output is one byte shorter than a real hash's.
constexpr std::string_view decoy_password_hash
    = "$argon2id$v=19$m=19456,t=2,p=1$Ss4fOzjffDiOORJz37SjUg$bu7TK/3aaYMoVv1RJ8BQKf6d/Iz1Y9A/00d/WfWLeQ";

// A new PHC string with a fresh salt; Argon2 on a library failure. Throws
// std::system_error when the system random source fails.
Result<std::string> hash_password(std::string_view password);

// True when `password` matches `phc`, recomputed with the algorithm, version,
// costs and salt written there. Argon2 when `phc` is not a PHC string at all;
// every other failure (another algorithm, no salt or output, costs out of
// range, different output) is false.
Result<bool> verify_password(std::string_view password, std::string_view phc);

// How many Argon2 computations may run at once: one per hardware thread.
std::size_t argon2_parallel_limit();

// hash_password and verify_password on the blocking pool, at most
// argon2_parallel_limit() at a time, so the I/O workers stay free.
boost::asio::awaitable<Result<std::string>> hash_password_async(std::string password);
// `priority` orders the waits for a verification slot (core/blocking_slots.hpp).
boost::asio::awaitable<Result<bool>> verify_password_async(std::string password, std::string phc,
    SlotPriority priority = SlotPriority::First);

} // namespace velmora
