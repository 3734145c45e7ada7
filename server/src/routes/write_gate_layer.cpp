#include "routes/write_gate_layer.hpp"

#include "app_state.hpp"
#include "db/database.hpp"

namespace velmora {

Handler behind_write_gate(Handler handler, WhenWritesStopped stopped)
{
    return [handler = std::move(handler), stopped](AppState const& state, Request& request) -> asio::awaitable<Result<Reply>> {
        // A writer that stopped taking changes refuses them here, before any
        // body is read or file written (imports and uploads included).
        if (auto why = state.db->writes_stop(); why != WritesStop::None && stopped == WhenWritesStopped::Refuse)
            co_return writes_stopped_error(why);
        // Named before awaiting: g++ 12 mishandles temporaries in a co_await.
        auto entering = state.write_gate->enter_write();
        auto hold = co_await std::move(entering);
        auto handling = handler(state, request);
        co_return co_await std::move(handling);
    };
}

} // namespace velmora
