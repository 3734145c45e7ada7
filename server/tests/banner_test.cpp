/*
 * Checks the start-up banner character by character and the LAN address probe by its properties.
 * The helpers turn plain text into the endpoint and address list that print_banner takes, and
 * catch its output in a string stream, so a test compares one string with another. Two golden
 * tests pin whole banners, a table varies only the lines that depend on the listener address and
 * LAN list, and a last banner test covers TLS together with the admin line. The probe tests run
 * lan_ipv4_addresses against real sockets, so they assert only what holds whatever network the
 * machine has.
 */
#include "banner.hpp"
#include "config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;

// A mistyped address in a test throws, which GoogleTest reports as a failure with the text in it,
// so a bad endpoint is not dereferenced.
boost::asio::ip::tcp::endpoint endpoint_of(std::string_view text)
{
    auto endpoint = parse_socket_address(text);
    if (!endpoint)
        throw std::invalid_argument("bad endpoint in test: " + std::string(text));
    return *endpoint;
}

// Keeps the order of the texts, because the banner tests expect the LAN URLs in the order given.
// make_address_v4 throws on malformed text.
std::vector<address_v4> addresses(std::vector<std::string> const& texts)
{
    std::vector<address_v4> out;
    for (auto const& text : texts)
        out.push_back(make_address_v4(text));
    return out;
}

std::string banner(std::string_view local, bool web_admin, bool tls, std::vector<std::string> const& lan)
{
    std::ostringstream out;
    print_banner(out, endpoint_of(local), web_admin, tls, addresses(lan));
    return out.str();
}

// Ends each line with a newline, the last one too, so an empty entry becomes an empty line: { "a",
// "" } gives "a\n\n".
std::string joined_lines(std::vector<std::string_view> const& lines)
{
    std::string text;
    for (auto line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

TEST(Banner, LoopbackGolden)
{
    std::string const expected = "\n"
                                 "==> Velmora server is up.\n"
                                 "\n"
                                 "   This machine (loopback):  http://127.0.0.1:8443\n"
                                 "\n"
                                 "   ! Server is bound to LOOPBACK ONLY. Other workstations on the\n"
                                 "     network CANNOT connect to this address. To accept LAN traffic,\n"
                                 "     restart with `--bind 0.0.0.0:8443` (or set VELMORA_BIND).\n"
                                 "\n"
                                 "   Admin dashboard: disabled (use --enable-web-admin to re-enable)\n"
                                 "   API base path:   /api\n"
                                 "\n";
    // The LAN list is not consulted for a loopback listener.
    EXPECT_EQ(banner("127.0.0.1:8443", false, false, { "192.168.1.20" }), expected);
}

TEST(Banner, UnspecifiedWithWebAdminGolden)
{
    std::string const expected = "\n"
                                 "==> Velmora server is up.\n"
                                 "\n"
                                 "   This machine (loopback):  http://127.0.0.1:8443\n"
                                 "   LAN (other workstations): http://192.168.1.20:8443\n"
                                 "\n"
                                 "   (bound to 0.0.0.0:8443 which means \"all interfaces\" \u2014 use one of the URLs above)\n"
                                 "\n"
                                 "   Admin dashboard: http://127.0.0.1:8443/admin  (gated by --enable-web-admin)\n"
                                 "   API base path:   /api\n"
                                 "\n";
    EXPECT_EQ(banner("0.0.0.0:8443", true, false, { "192.168.1.20" }), expected);
}

// The lines between the loopback line and the empty line before the admin
// dashboard line, for each kind of listener address and LAN list.
TEST(Banner, MiddleSectionByAddressAndLanList)
{
    struct Case {
        std::string_view name;
        std::string_view local;
        std::vector<std::string> lan;
        bool tls;
        // Lines without their newlines; joined_lines adds them. The views point at string
        // literals, so they stay valid for the whole test.
        std::vector<std::string_view> middle;
    };
    Case const cases[] = {
        { "IPv6 loopback", "[::1]:9000", { "10.0.0.5" }, false,
            { "", "   ! Server is bound to LOOPBACK ONLY. Other workstations on the",
                "     network CANNOT connect to this address. To accept LAN traffic,",
                "     restart with `--bind 0.0.0.0:9000` (or set VELMORA_BIND)." } },
        { "other 127 address is loopback", "127.1.2.3:8443", {}, false,
            { "", "   ! Server is bound to LOOPBACK ONLY. Other workstations on the",
                "     network CANNOT connect to this address. To accept LAN traffic,",
                "     restart with `--bind 0.0.0.0:8443` (or set VELMORA_BIND)." } },
        { "unspecified, no LAN", "0.0.0.0:8443", {}, false,
            { "   LAN (other workstations): (no non-loopback IPv4 interface detected)", "",
                "   (bound to 0.0.0.0:8443 which means \"all interfaces\" \u2014 use one of the URLs above)" } },
        { "unspecified, two LAN", "0.0.0.0:8443", { "9.1.2.3", "10.0.0.1" }, false,
            { "   LAN (other workstations): pick one of:", "     - http://9.1.2.3:8443", "     - http://10.0.0.1:8443", "",
                "   (bound to 0.0.0.0:8443 which means \"all interfaces\" \u2014 use one of the URLs above)" } },
        { "IPv6 unspecified", "[::]:8443", { "192.168.1.20" }, false,
            { "   LAN (other workstations): http://192.168.1.20:8443", "",
                "   (bound to [::]:8443 which means \"all interfaces\" \u2014 use one of the URLs above)" } },
        { "specific, no LAN", "192.168.1.20:8443", {}, false,
            { "   LAN (other workstations): (no non-loopback IPv4 interface detected)" } },
        { "specific, one LAN", "192.168.1.20:8443", { "192.168.1.20" }, false,
            { "   LAN (other workstations): http://192.168.1.20:8443" } },
        { "specific, two LAN", "192.168.1.20:8443", { "100.101.102.103", "192.168.1.20" }, false,
            { "   LAN (other workstations): pick one of:", "     - http://100.101.102.103:8443", "     - http://192.168.1.20:8443" } },
        { "TLS", "0.0.0.0:8443", { "10.0.0.1", "10.0.0.2" }, true,
            { "   LAN (other workstations): pick one of:", "     - https://10.0.0.1:8443", "     - https://10.0.0.2:8443", "",
                "   (bound to 0.0.0.0:8443 which means \"all interfaces\" \u2014 use one of the URLs above)" } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // The port comes from the parsed endpoint, since an IPv6 text such as [::]:8443 has colons
        // inside the address as well.
        auto const port = std::to_string(endpoint_of(test.local).port());
        auto const scheme = test.tls ? "https://" : "http://";
        std::string expected = "\n==> Velmora server is up.\n\n   This machine (loopback):  " + std::string(scheme) + "127.0.0.1:" + port + "\n";
        expected += joined_lines(test.middle);
        // The newline at the start is the empty line that closes the middle section, so no case
        // lists it at its end.
        expected += "\n   Admin dashboard: disabled (use --enable-web-admin to re-enable)\n   API base path:   /api\n\n";
        EXPECT_EQ(banner(test.local, false, test.tls, test.lan), expected);
    }
}

TEST(Banner, AdminLineFollowsSchemeAndPort)
{
    // Port 0 must be printed as given, and TLS must change the scheme of both the loopback URL and
    // the admin URL.
    auto text = banner("127.0.0.1:0", true, true, {});
    EXPECT_NE(text.find("   This machine (loopback):  https://127.0.0.1:0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   Admin dashboard: https://127.0.0.1:0/admin  (gated by --enable-web-admin)\n"), std::string::npos) << text;
}

// Fixed targets take the place of the default ones, so the list must be empty even on a machine
// that has a LAN address.
TEST(LanAddresses, LoopbackAndUnreachableProbesGiveNothing)
{
    // A probe towards loopback yields 127.0.0.1 (left out); a broadcast
    // target is refused by connect without SO_BROADCAST (skipped).
    std::array const targets { make_address_v4("127.0.0.1"), make_address_v4("255.255.255.255") };
    EXPECT_TRUE(lan_ipv4_addresses(targets).empty());
}

// How many addresses are found depends on the machine, and an empty list passes. Only the rules
// for what may be in the list are checked.
TEST(LanAddresses, RealProbesAreSortedAndClean)
{
    auto found = lan_ipv4_addresses();
    for (std::size_t index = 0; index < found.size(); ++index) {
        EXPECT_FALSE(found[index].is_unspecified());
        // to_uint gives the address in host order, so the top eight bits are the first number of
        // the dotted form; this rules out the whole 127 block, not just 127.0.0.1.
        EXPECT_NE(found[index].to_uint() >> 24, 127u);
        if (index > 0) {
            EXPECT_LT(found[index - 1].to_uint(), found[index].to_uint());
        }
    }
}

} // namespace
} // namespace velmora
