#pragma once
// A start-up failure: its own text and the chain of causes, rendered as the
// one report written to standard error.

#include <string>
#include <vector>

namespace velmora {

struct StartupFailure {
    std::string message;
    std::vector<std::string> causes;
};

// "Error: <message>", then for causes a blank line, "Caused by:" and each
// cause: indented four blanks when there is one, numbered from 0 (right-aligned
// in five characters, a colon and a blank) when there are several.
std::string render_failure_report(StartupFailure const& failure);

} // namespace velmora
