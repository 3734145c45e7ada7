#pragma once
// Desktop notifications behind a seam. Main thread only; the answer comes
// later, on the main thread: nothing, or the notification service's error text.

#include "velmora/common/result.hpp"

#include <functional>
#include <string>

namespace velmora::platform {

using NotifyAnswer = std::function<void(Result<void, std::string>)>;

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(std::string const& title, std::string const& body, NotifyAnswer answer) = 0;
};

} // namespace velmora::platform
