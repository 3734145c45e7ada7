#pragma once
// What the hub knows of one live connection: a place to put finished JSON
// texts, and a way to ask the connection to end. Nothing here knows about
// sockets, so the hub can be exercised with fake queues.

#include <memory>
#include <string>

namespace velmora {

// One finished JSON text, shared by every queue it is put on: a broadcast is
// serialised once and never copied per connection.
using SharedText = std::shared_ptr<std::string const>;

class ConnectionQueue {
public:
    virtual ~ConnectionQueue() = default;

    // Appends `text` without ever waiting. False when the text was dropped:
    // the connection's writer has ended, the connection is closing, or the
    // queue went over its bounds (which ends the connection).
    virtual bool push(SharedText text) = 0;

    // Asks the connection to end with a normal close frame once the texts
    // already queued are written; later texts are dropped. Never waits.
    virtual void close_normally() = 0;
    // The same, with `reason` in the close frame.
    virtual void close_normally(std::string reason)
    {
        (void)reason;
        close_normally();
    }
};

} // namespace velmora
