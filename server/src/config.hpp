#pragma once
// The server's command line (with environment fallbacks), parsed once at
// start-up and shared read-only.

#include "core/environment.hpp"
#include "velmora/common/version.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

constexpr unsigned short default_port = 8443;
constexpr char const* server_program_name = "velmora-server";
constexpr char const* server_version = product_version;

// Exit codes of a parse that ends the program.
constexpr int exit_code_success = 0;
constexpr int exit_code_command_line_error = 2;

struct ServerConfig {
    std::filesystem::path data_dir;
    boost::asio::ip::tcp::endpoint bind;
    std::optional<std::string> bootstrap_admin_email;
    std::optional<std::string> bootstrap_admin_password;
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    bool enable_web_admin = false;
    std::optional<std::filesystem::path> log_file;
};

// 0.0.0.0:8443.
boost::asio::ip::tcp::endpoint default_bind();

// A literal socket address: "a.b.c.d:port" or "[ipv6]:port". Host names are
// never resolved; anything else gives nothing.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// What parsing decided: run with a config, or end now with an exit code
// after printing `output` (help/version to stdout with 0, errors to stderr with 2).
struct ParseExit {
    int exit_code;
    std::string output;
};
using ParseOutcome = std::variant<ServerConfig, ParseExit>;

// Parses `args` (args[0] is the program name) with `environment` as fallback
// of every option. Reads nothing else of the process and never exits.
ParseOutcome parse_server_config(std::vector<std::string> const& args, EnvironmentLookup const& environment);

// The --help text; the environment gives the current values it shows.
std::string server_help_text(EnvironmentLookup const& environment);

} // namespace velmora
