#include "velmora/common/log_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::log_filter {
namespace {

using Directives = std::vector<Directive>;

TEST(LogFilterRule, Parses)
{
    struct Case {
        std::string_view text;
        std::optional<Directives> parsed;
    };
    Case const cases[] = {
        { "debug", Directives { { "", Verbosity::Debug } } },
        { "WARN", Directives { { "", Verbosity::Warn } } },
        { "velmora_server=off", Directives { { "velmora_server", Verbosity::Off } } },
        // A bare word that is no level is a target at every level.
        { "chatty", Directives { { "chatty", Verbosity::Trace } } },
        // Most specific first; blanks, tabs and empty pieces are passed over.
        { " warn ,\tvelmora_server::http = trace ,, ", Directives { { "velmora_server::http", Verbosity::Trace }, { "", Verbosity::Warn } } },
        // A later directive for the same target replaces the earlier one.
        { "a=debug,b=info,a=error", Directives { { "a", Verbosity::Error }, { "b", Verbosity::Info } } },
        // One unreadable directive makes the whole text unreadable.
        { "velmora_server=loud", std::nullopt },
        { "info,velmora_server=loud", std::nullopt },
        { "=info", std::nullopt },
        { "x=", std::nullopt },
        { "a=b=c", std::nullopt },
        { "a b=info", std::nullopt },
        { "velmora{x}=info", std::nullopt },
        { "", std::nullopt },
        { " , ", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse(c.text), c.parsed) << c.text;
}

TEST(LogFilterRule, TargetsCoverTheirModulePathChildren)
{
    struct Case {
        std::string_view directive_target;
        std::string_view target;
        bool covered;
    };
    Case const cases[] = {
        { "", "anything", true },
        { "velmora_server", "velmora_server", true },
        { "velmora_server", "velmora_server::http::inner", true },
        { "velmora_server", "velmora_serverx", false },
        { "velmora_server", "velmora_server:", false },
        { "velmora_server::http", "velmora_server", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(covers(c.directive_target, c.target), c.covered) << c.directive_target << " / " << c.target;
}

} // namespace
} // namespace velmora::log_filter
