#pragma once
// The names of the shell services' commands, as the page calls them and the
// compiled-in capability grants them.

#include <string_view>

namespace velmora::shell::services {

inline constexpr std::string_view dialog_open = "dialog.open";
inline constexpr std::string_view dialog_save = "dialog.save";
inline constexpr std::string_view notification_is_permission_granted = "notification.is_permission_granted";
inline constexpr std::string_view notification_notify = "notification.notify";
inline constexpr std::string_view opener_open_url = "opener.open_url";
inline constexpr std::string_view opener_open_path = "opener.open_path";

} // namespace velmora::shell::services
