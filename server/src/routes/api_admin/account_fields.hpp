#pragma once
// The checks that the account routes share on what a client sends. Lengths
// are UTF-8 bytes: a password of four two-byte characters is long enough.

#include "auth/password.hpp"
#include "core/api_messages.hpp"
#include "core/text_bounds.hpp"
#include "core/result.hpp"

#include <string_view>

namespace velmora::api_admin {

inline Result<void> check_display_name(std::string_view trimmed)
{
    if (trimmed.empty())
        return api_message::DisplayNameRequired();
    return check_bound(TextBound::DisplayName, trimmed);
}

inline Result<void> check_new_password(std::string_view password)
{
    if (password.size() < min_password_length)
        return api_message::PasswordTooShort();
    return {};
}

} // namespace velmora::api_admin
