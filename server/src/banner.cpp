/*
 * Prints where the server can be reached and finds the machine's own IPv4 addresses for that text.
 * lan_ipv4_addresses() asks the system, once per probe target, which local address it would use to
 * get there, and gathers the answers in a set. print_banner() does no probing itself: it formats
 * the list it is handed, and the bound address decides which of its hints appear.
 */
#include "banner.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <optional>
#include <set>
#include <string>

namespace velmora {

namespace asio = boost::asio;

namespace {

// Connecting needs a port, but nothing has to listen on it.
constexpr unsigned short probe_port = 80;

// Two public DNS resolvers, an address of the shared space 100.64.0.0/10
// (carrier-grade NAT, overlay networks such as tailnets) and one where
// office and home routers commonly sit, so each kind of interface gets asked.
constexpr std::array<asio::ip::address_v4::uint_type, 4> default_probe_targets {
    0x01010101, // 1.1.1.1
    0x08080808, // 8.8.8.8
    0x64646464, // 100.100.100.100
    0xc0a80101, // 192.168.1.1
};

bool is_loopback(asio::ip::address const& address)
{
    if (address.is_v4())
        return (address.to_v4().to_uint() >> 24) == 127;
    return address.to_v6() == asio::ip::address_v6::loopback();
}

// Connecting a UDP socket only picks the route and the local address; no
// packet leaves the machine.
std::optional<asio::ip::address_v4> local_address_towards(asio::io_context& io, asio::ip::address_v4 target)
{
    boost::system::error_code ec;
    asio::ip::udp::socket socket(io);
    socket.open(asio::ip::udp::v4(), ec);
    if (ec)
        return std::nullopt;
    // Port 0 lets the system pick a free one; the address stays open until connect() chooses it.
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec)
        return std::nullopt;
    // Fails when there is no route to the target, for example on a machine without a network; the
    // caller then skips this probe.
    socket.connect(asio::ip::udp::endpoint(target, probe_port), ec);
    if (ec)
        return std::nullopt;
    auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4())
        return std::nullopt;
    return local.address().to_v4();
}

} // namespace

void print_banner(std::ostream& out, asio::ip::tcp::endpoint const& local, bool enable_web_admin, bool tls,
    std::vector<asio::ip::address_v4> const& lan_addresses)
{
    std::string const scheme = tls ? "https://" : "http://";
    auto const port = std::to_string(local.port());

    out << "\n";
    out << "==> Velmora server is up.\n";
    out << "\n";
    out << "   This machine (loopback):  " << scheme << "127.0.0.1:" << port << "\n";
    // `lan_addresses` is left unread here, since none of them would answer.
    if (is_loopback(local.address())) {
        out << "\n";
        out << "   ! Server is bound to LOOPBACK ONLY. Other workstations on the\n";
        out << "     network CANNOT connect to this address. To accept LAN traffic,\n";
        out << "     restart with `--bind 0.0.0.0:" << port << "` (or set VELMORA_BIND).\n";
    } else {
        if (lan_addresses.empty()) {
            out << "   LAN (other workstations): (no non-loopback IPv4 interface detected)\n";
        } else if (lan_addresses.size() == 1) {
            out << "   LAN (other workstations): " << scheme << lan_addresses.front().to_string() << ":" << port << "\n";
        } else {
            out << "   LAN (other workstations): pick one of:\n";
            for (auto const& address : lan_addresses)
                out << "     - " << scheme << address.to_string() << ":" << port << "\n";
        }
        if (local.address().is_unspecified()) {
            out << "\n";
            out << "   (bound to " << socket_address_text(local) << " which means \"all interfaces\" \u2014 use one of the URLs above)\n";
        }
    }
    out << "\n";
    if (enable_web_admin)
        out << "   Admin dashboard: " << scheme << "127.0.0.1:" << port << "/admin  (gated by --enable-web-admin)\n";
    else
        out << "   Admin dashboard: disabled (use --enable-web-admin to re-enable)\n";
    out << "   API base path:   /api\n";
    out << "\n";
}

std::vector<asio::ip::address_v4> lan_ipv4_addresses(std::span<asio::ip::address_v4 const> probe_targets)
{
    // Sockets need a context to be built, but it is never run: each call on them is synchronous.
    asio::io_context io;
    // std::set orders address_v4 by its numeric value: 9.1.2.3 before 10.0.0.1.
    std::set<asio::ip::address_v4> found;
    for (auto const& target : probe_targets) {
        auto address = local_address_towards(io, target);
        if (!address || address->is_unspecified() || (address->to_uint() >> 24) == 127)
            continue;
        // Targets reached through the same interface give the same address, so four probes on a
        // machine with one network card usually leave one entry.
        found.insert(*address);
    }
    return { found.begin(), found.end() };
}

std::vector<asio::ip::address_v4> lan_ipv4_addresses()
{
    std::array<asio::ip::address_v4, default_probe_targets.size()> targets;
    for (std::size_t index = 0; index < targets.size(); ++index)
        targets[index] = asio::ip::address_v4(default_probe_targets[index]);
    // The array converts to a span, which selects the overload above.
    return lan_ipv4_addresses(targets);
}

} // namespace velmora
