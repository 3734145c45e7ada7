#pragma once
// Secrets and identifiers from the operating system's random source. A
// failing random source is an unrecoverable fault, never an ApiError: these
// throw std::system_error, which ends the request (or start-up) without a
// reply instead of handing out a predictable secret.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Fills `out` with bytes from the system (getrandom(2); BCryptGenRandom on Windows); throws std::system_error when the source fails.
void fill_secure_random(std::span<unsigned char> out);

// A new random UUID (version 4) in hyphenated lower-case form.
std::string new_uuid_v4();
// A new UUID (version 7) in the same form: the creation time to the
// millisecond, then 74 random bits. Ids made later sort after it (as text,
// to the millisecond and as far as the clock goes forward), so rows keyed by
// them go in at the end of their indexes instead of on a random page.
std::string new_uuid_v7();

// Unpadded base64 with the URL-safe alphabet ('-' and '_').
std::string base64url_unpadded(std::span<unsigned char const> bytes);

} // namespace velmora
