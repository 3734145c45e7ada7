#include "routes/write_gate_layer.hpp"

#include "app_state.hpp"

namespace velmora {

Handler behind_write_gate(Handler handler)
{
    return [handler = std::move(handler)](AppState const& state, Request& request) -> asio::awaitable<Result<Reply>> {
        // Named before awaiting: g++ 12 mishandles temporaries in a co_await.
        auto entering = state.write_gate->enter_write();
        auto hold = co_await std::move(entering);
        auto handling = handler(state, request);
        co_return co_await std::move(handling);
    };
}

} // namespace velmora
