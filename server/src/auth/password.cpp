/*
 * Turns passwords into Argon2 hash strings and checks passwords against stored ones. Verification
 * runs in three stages: parse_phc checks the form of the text, argon2_inputs turns its fields into
 * computation settings, and compute_output reruns Argon2 so the result can be compared with the
 * stored bytes. Malformed text ends as an error, while a well-formed string that cannot be
 * recomputed ends as false. The async versions run the same blocking functions through one shared
 * set of slots, which caps hashing and verification together.
 */
#include "auth/password.hpp"

#include "core/blocking_slots.hpp"
#include "core/secure_random.hpp"
#include "core/api_error.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// ---- PHC string form ----
// $<algorithm>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<output>]]

constexpr std::size_t max_identifier_length = 32;
constexpr std::size_t max_value_length = 64;
// Salt limits count base64 characters, not bytes: 64 characters decode to 48 bytes. The output
// limits below count decoded bytes.
constexpr std::size_t min_salt_length = 4;
constexpr std::size_t max_salt_length = 64;
constexpr std::size_t min_output_bytes = 10;
constexpr std::size_t max_output_bytes = 64;

// The views point into the text given to parse_phc, so that text must outlive this struct; only
// the decoded output owns its bytes.
struct PhcString {
    std::string_view algorithm;
    std::optional<std::string_view> version;
    std::vector<std::pair<std::string_view, std::string_view>> params;
    std::optional<std::string_view> salt; // still in base64
    std::optional<std::string> output;    // decoded
};

bool is_identifier(std::string_view text)
{
    return !text.empty() && text.size() <= max_identifier_length
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// '=' is not accepted, so padded base64 fails here. '.' and '-' are accepted although base64 has
// no such digits, so passing this check does not mean a value decodes.
bool is_value_text(std::string_view text, std::size_t max_length)
{
    return !text.empty() && text.size() <= max_length
        && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+' || c == '.' || c == '-';
           });
}

int base64_digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Unpadded standard base64 as PHC writes it; the unused low bits of the last
// character must be zero, so every byte string has exactly one spelling.
std::optional<std::string> decode_base64_unpadded(std::string_view text)
{
    // A leftover single character carries 6 bits, too few for a byte, so lengths such as 5 or 9
    // cannot come from whole bytes.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int digit = base64_digit(c);
        if (digit < 0)
            return std::nullopt;
        // Old bits drop off the top of the unsigned buffer; that is harmless, since at most the
        // low 12 bits are still unread here.
        buffer = (buffer << 6) | static_cast<unsigned>(digit);
        bits += 6;
        // For "TWE" the digits are 19, 22 and 4: after W there are 12 bits, giving byte 77 with 4
        // left over; after E there are 10, giving byte 97 with 2 left over, both zero.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // "TWF" would give the same two bytes as "TWE" but leaves the bits 01, so it is refused. With
    // no bits left over the mask is 0 and the test passes.
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

// Walks the '$' fields in order with `index`; each optional part is taken only if the next field
// has its shape, and whatever remains after the output is an error.
Result<PhcString, std::string> parse_phc(std::string_view text)
{
    if (text.empty() || text.front() != '$')
        return std::string("password hash string missing field");
    std::vector<std::string_view> fields;
    // There is at least one field, even for "$" alone, so reading fields[0] below is safe. A
    // trailing '$' adds an empty last field, which no later step accepts.
    for (auto rest = text.substr(1);;) {
        auto dollar = rest.find('$');
        fields.push_back(rest.substr(0, dollar));
        if (dollar == std::string_view::npos)
            break;
        rest = rest.substr(dollar + 1);
    }

    PhcString phc;
    std::size_t index = 0;
    phc.algorithm = fields[index++];
    if (!is_identifier(phc.algorithm))
        return std::string("password hash string has an invalid algorithm identifier");

    if (index < fields.size() && fields[index].starts_with("v=")) {
        phc.version = fields[index++].substr(2);
        if (!is_value_text(*phc.version, max_value_length))
            return std::string("password hash string has an invalid version");
    }

    // A valid salt cannot contain '=', so this character alone tells a parameter list from a salt
    // when the list is left out.
    if (index < fields.size() && fields[index].find('=') != std::string_view::npos) {
        auto list = fields[index++];
        for (;;) {
            auto comma = list.find(',');
            auto pair = list.substr(0, comma);
            auto equals = pair.find('=');
            if (equals == std::string_view::npos)
                return std::string("password hash string has a parameter without a value");
            auto name = pair.substr(0, equals);
            auto value = pair.substr(equals + 1);
            if (!is_identifier(name))
                return std::string("password hash string has an invalid parameter name");
            if (!is_value_text(value, max_value_length))
                return std::string("password hash string has an invalid parameter value");
            // A repeated name is refused, so a cost cannot have two competing values. After a
            // trailing comma the next round sees an empty pair and fails for lack of '='.
            for (auto const& [seen, unused] : phc.params) {
                if (seen == name)
                    return std::string("password hash string repeats a parameter");
            }
            phc.params.emplace_back(name, value);
            if (comma == std::string_view::npos)
                break;
            list = list.substr(comma + 1);
        }
    }

    if (index < fields.size()) {
        auto salt = fields[index++];
        // The salt is checked as text only. One with '.' or '-' passes here and fails to decode in
        // argon2_inputs, which makes verification false instead of an error.
        if (salt.size() < min_salt_length || salt.size() > max_salt_length || !is_value_text(salt, max_salt_length))
            return std::string("password hash string has an invalid salt");
        phc.salt = salt;
    }

    if (index < fields.size()) {
        auto output = decode_base64_unpadded(fields[index++]);
        if (!output)
            return std::string("password hash string has an invalid base64 output");
        if (output->size() < min_output_bytes || output->size() > max_output_bytes)
            return std::string("password hash string has an output of invalid size");
        phc.output = std::move(*output);
    }

    if (index < fields.size())
        return std::string("password hash string contains trailing data");
    return phc;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text)
{
    std::uint32_t value = 0;
    // from_chars takes no sign or leading space and reports overflow, so 4294967296 fails;
    // comparing `end` rejects trailing characters as in "19x". Leading zeros are accepted.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<argon2_type> argon2_variant(std::string_view algorithm)
{
    if (algorithm == "argon2id")
        return Argon2_id;
    if (algorithm == "argon2i")
        return Argon2_i;
    if (algorithm == "argon2d")
        return Argon2_d;
    return std::nullopt;
}

// What a parsed PHC string asks the computation to use.
struct Argon2Inputs {
    argon2_type variant = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory_kib = argon2_memory_kib;
    std::uint32_t passes = argon2_passes;
    std::uint32_t lanes = argon2_lanes;
    std::string associated_data;
    std::string salt;
    std::string output;
};

// Nothing when the string names something this server cannot recompute:
// verification then answers false, not an error.
std::optional<Argon2Inputs> argon2_inputs(PhcString const& phc)
{
    Argon2Inputs inputs;
    auto variant = argon2_variant(phc.algorithm);
    if (!variant || !phc.salt || !phc.output)
        return std::nullopt;
    inputs.variant = *variant;

    // The version is written in decimal: 16 for the 1.0 constant and 19 for 1.3. Without the field
    // the default of 1.3 stays.
    if (phc.version) {
        auto version = parse_decimal(*phc.version);
        if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13))
            return std::nullopt;
        inputs.version = *version;
    }

    // Costs that are not written take the defaults, as for new hashes.
    for (auto const& [name, value] : phc.params) {
        if (name == "keyid")
            continue; // names a key; identifies, does not enter the computation
        // Must come before parse_decimal, since this value is base64 and not a number. Every name
        // handled after this point needs a decimal value, and an unknown name rejects the whole
        // string.
        if (name == "data") {
            auto data = decode_base64_unpadded(value);
            if (!data)
                return std::nullopt;
            inputs.associated_data = std::move(*data);
            continue;
        }
        auto number = parse_decimal(value);
        if (!number)
            return std::nullopt;
        if (name == "m")
            inputs.memory_kib = *number;
        else if (name == "t")
            inputs.passes = *number;
        else if (name == "p")
            inputs.lanes = *number;
        else
            return std::nullopt;
    }

    auto salt = decode_base64_unpadded(*phc.salt);
    if (!salt)
        return std::nullopt;
    inputs.salt = std::move(*salt);
    inputs.output = *phc.output;
    return inputs;
}

// Recomputes the output; nothing when the library refuses the inputs.
std::optional<std::string> compute_output(Argon2Inputs const& inputs, std::string_view password)
{
    // The context stores lengths in 32 bits; without this check the cast below would cut a longer
    // password's length short.
    if (password.size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // Sized from the stored output, because Argon2 results depend on the requested length and
    // verify_password compares exactly this many bytes.
    std::string output(inputs.output.size(), '\0');
    std::string password_copy(password); // argon2_context wants mutable pointers
    std::string salt = inputs.salt;
    std::string data = inputs.associated_data;

    // Zeroing leaves the secret and the allocator callbacks null, so no key is mixed in and the
    // library uses its own allocation.
    argon2_context context {};
    context.out = reinterpret_cast<std::uint8_t*>(output.data());
    context.outlen = static_cast<std::uint32_t>(output.size());
    context.pwd = reinterpret_cast<std::uint8_t*>(password_copy.data());
    context.pwdlen = static_cast<std::uint32_t>(password_copy.size());
    context.salt = reinterpret_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.ad = data.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(data.data());
    context.adlen = static_cast<std::uint32_t>(data.size());
    context.t_cost = inputs.passes;
    context.m_cost = inputs.memory_kib;
    context.lanes = inputs.lanes;
    // Lanes are computed one after the other: a verification never takes
    // more than its one slot of the blocking pool.
    context.threads = 1;
    context.version = inputs.version;
    context.flags = ARGON2_DEFAULT_FLAGS;

    // The library checks the cost ranges here: m=8 with p=2 is refused, as each lane needs at
    // least 8 KiB. A failed memory allocation is also reported this way and ends as false.
    if (argon2_ctx(&context, inputs.variant) != ARGON2_OK)
        return std::nullopt;
    return output;
}

// Created on first use and shared by hashing and verification, so the limit covers the sum of
// both.
BlockingSlots& argon2_slots()
{
    static BlockingSlots slots(argon2_parallel_limit());
    return slots;
}

} // namespace

Result<std::string> hash_password(std::string_view password)
{
    if (password.size() > std::numeric_limits<std::uint32_t>::max())
        return ApiError::Argon2(argon2_error_message(ARGON2_PWD_TOO_LONG));
    std::array<unsigned char, argon2_salt_bytes> salt {};
    fill_secure_random(salt);

    // The length includes the terminating NUL: 98 for the current costs, of which 97 are text.
    std::string encoded(argon2_encodedlen(argon2_passes, argon2_memory_kib, argon2_lanes,
                            static_cast<std::uint32_t>(salt.size()), argon2_output_bytes, Argon2_id),
        '\0');
    // The library takes passes before memory, the reverse of the m, t order in the string; both
    // are integers, so a swap would still compile.
    int rc = argon2id_hash_encoded(argon2_passes, argon2_memory_kib, argon2_lanes,
        password.data(), password.size(), salt.data(), salt.size(), argon2_output_bytes,
        encoded.data(), encoded.size());
    if (rc != ARGON2_OK)
        return ApiError::Argon2(argon2_error_message(rc));
    // Drops the NUL and anything after it, which would otherwise count as part of the std::string.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

Result<bool> verify_password(std::string_view password, std::string_view phc)
{
    auto parsed = parse_phc(phc);
    if (!parsed)
        return ApiError::Argon2(parsed.error());
    auto inputs = argon2_inputs(*parsed);
    if (!inputs)
        return false;
    auto computed = compute_output(*inputs, password);
    if (!computed)
        return false;
    // CRYPTO_memcmp takes the same time wherever the first difference lies. It needs equal
    // lengths, which hold because compute_output sized its result from inputs->output.
    return CRYPTO_memcmp(computed->data(), inputs->output.data(), computed->size()) == 0;
}

std::size_t argon2_parallel_limit()
{
    // hardware_concurrency may return 0 when the count is unknown; the minimum of 1 keeps at least
    // one slot.
    return std::max(1u, std::thread::hardware_concurrency());
}

// g++ 12 destroys a closure built inside a co_await expression twice, so
// each closure and awaitable below is named before it is awaited.
boost::asio::awaitable<Result<std::string>> hash_password_async(std::string password)
{
    // The closure owns the password because hash_password only takes a view, and the work may
    // start after this function's caller has moved on.
    auto hash = [password = std::move(password)]() { return hash_password(password); };
    auto hashing = argon2_slots().run(std::move(hash));
    co_return co_await std::move(hashing);
}

boost::asio::awaitable<Result<bool>> verify_password_async(std::string password, std::string phc, SlotPriority priority)
{
    // Both strings are moved into the closure for the same reason; the parsed views inside
    // verify_password point into this `phc` copy.
    auto verify = [password = std::move(password), phc = std::move(phc)]() { return verify_password(password, phc); };
    auto verifying = argon2_slots().run(std::move(verify), priority);
    co_return co_await std::move(verifying);
}

} // namespace velmora
