// Watching the network: the current state (connected, the host's address)
// and a wait for the next change of links, addresses or routes. Behind an
// interface so that tests can feed changes of their own.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "netlink_reader.h"

namespace os {

class NetworkWatch {
public:
    enum class Wait { kChanged, kTimeout, kWoken, kFailed };
    virtual ~NetworkWatch() = default;
    // The state now.
    virtual NetSnapshot current() = 0;
    // Returns when a link, address or route changed, at `limit` (zero: no
    // limit), when wake() was called (from any thread) or when the watch
    // broke (kFailed: no later change will be seen).
    virtual Wait wait(std::chrono::milliseconds limit) = 0;
    virtual void wake() = 0;
};

// The kernel's routing messages over netlink. Null (and *error) when the
// socket cannot be opened or bound.
std::unique_ptr<NetworkWatch> openNetlinkWatch(std::string* error = nullptr);

// The state now, read once from the kernel ({} when it cannot be read).
NetSnapshot currentNetwork();

}  // namespace os
