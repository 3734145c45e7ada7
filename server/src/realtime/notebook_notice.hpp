#pragma once
// The notice of a new docket: everyone who may see it hears of it at once,
// so their docket lists show it without a refresh. Only the docket's id and
// its creator travel; the name is patient data and is read through the list.

#include "app_state.hpp"
#include "auth/auth_user.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace velmora {

// Finds who may see docket `notebook_id` now (on a database reader) and
// sends them notebook.created, after the database is let go. Best effort: a
// failed look-up is logged with the id and nobody is told; the docket stands.
boost::asio::awaitable<void> announce_notebook_created(AppState const& state, AuthUser const& creator, std::int64_t notebook_id);

} // namespace velmora
