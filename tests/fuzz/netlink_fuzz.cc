// Routing messages as the kernel might send them, or not: the reader never
// reads past the datagram, and the table's answer stays consistent.
#include <cstdint>

#include "netlink_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    os::NetTable table;
    for (const auto& m : os::readNetlinkMessages(data, size)) table.apply(m);
    os::NetSnapshot s = table.snapshot();
    if (!s.connected && !s.address.empty()) __builtin_trap();
    return 0;
}
