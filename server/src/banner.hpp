#pragma once
// The start-up banner for the person at the console: where the server can be
// reached from this machine and from other workstations. It bypasses the
// logger on purpose, so it never lands in the --log-file copy.

#include "http/socket_address.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <ostream>
#include <span>
#include <vector>

namespace velmora {

// Writes the banner for the listener's `local` address; with `tls` its URLs
// say https://. `lan_addresses` is only used when `local` is not a loopback
// address; pass lan_ipv4_addresses(). Does not flush.
void print_banner(std::ostream& out, boost::asio::ip::tcp::endpoint const& local, bool enable_web_admin, bool tls,
    std::vector<boost::asio::ip::address_v4> const& lan_addresses);

// This machine's IPv4 addresses that other workstations may reach, found by
// connecting UDP sockets (which sends nothing) towards fixed probe targets:
// ascending by numeric value, without duplicates, 0.0.0.0 and 127.x left out.
// A probe that fails is skipped; never fails as a whole.
std::vector<boost::asio::ip::address_v4> lan_ipv4_addresses();

// The same with other probe targets (port 80 each).
std::vector<boost::asio::ip::address_v4> lan_ipv4_addresses(std::span<boost::asio::ip::address_v4 const> probe_targets);

} // namespace velmora
