#pragma once
// Everything the shell needs to know about this application, fixed when the
// client is built: identity, the one window, the main window's capability and
// the page's security policy. Built once, before the loop, and only read after.

#include "velmora/common/result.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

struct SemanticVersion {
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long patch = 0;
    std::string pre_release; // without the "-"
    std::string build;       // without the "+"
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] as semver.org words it: no leading zeros in
// numbers, identifiers of [0-9A-Za-z-], none empty. The error says why not.
Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
};

struct WindowConfig {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // The remaining settings are the shell's defaults; kept here so the
    // backends read them instead of assuming them.
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
    bool devtools = false;
};

// The main window's grant. Windows whose label does not match get none of
// the shell services; the client's own commands need no grant.
struct CapabilityConfig {
    std::string_view window_label;
    std::vector<std::string_view> granted;
    // Globs ("https://*"); the part before "*" is compared ignoring ASCII case.
    std::vector<std::string_view> opener_url_scope;
};

struct AppConfig {
    AppIdentity identity;
    SemanticVersion version;
    WindowConfig main_window;
    CapabilityConfig capability;
    // Sent with every HTML answer of the packed page.
    std::string_view content_security_policy;
    std::array<std::string_view, 5> bundle_icons;
};

// The one configuration of this client; fails only if the compiled-in
// version is not a semantic version.
Result<AppConfig, std::string> build_app_config();

// The page's policy, compiled in from the interface's policy file.
std::string_view app_content_security_policy();

} // namespace velmora::shell
