// This machine's name and its address on the local network.
#pragma once
#include <string>

namespace os {

// The host name, "" when it cannot be read.
std::string hostName();
// The first IPv4 address of an interface that is up and not loopback
// ("192.168.1.5"), "" when there is none.
std::string lanAddress();

}  // namespace os
