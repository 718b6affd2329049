// Reading the kernel's routing messages (rtnetlink: links, addresses,
// routes) and keeping a table of them, from which "is this computer
// connected" and "which address does it have" are answered.
//
// The reader trusts no length: every header and attribute is checked
// against what remains of the datagram before it is used, and a message
// that does not fit ends the reading.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace os {

struct NetLinkInfo {
    int index = 0;
    unsigned flags = 0;  // IFF_*
    std::string name;
};

struct NetAddrInfo {
    int index = 0;   // the link
    int family = 0;  // AF_INET, AF_INET6
    int prefixLen = 0;
    int scope = 0;   // RT_SCOPE_*
    unsigned flags = 0;  // IFA_F_*
    std::string address;  // "192.0.2.5", "2001:db8::5"
};

struct NetRouteInfo {
    int family = 0;
    int table = 0;
    int type = 0;    // RTN_*
    int dstLen = 0;  // 0: a default route
    int oif = 0;     // the outgoing link (the first hop's of a multipath route)
};

struct NetMessage {
    enum Kind { kNewLink, kDelLink, kNewAddr, kDelAddr, kNewRoute, kDelRoute, kDone, kError, kOverrun };
    Kind kind = kDone;
    NetLinkInfo link;
    NetAddrInfo addr;
    NetRouteInfo route;
    int error = 0;  // kError: the kernel's (negative errno, 0 for an acknowledgement)
};

// Every whole message of one datagram, in order. Messages of other types are
// skipped; a message too short for its own header ends the reading.
std::vector<NetMessage> readNetlinkMessages(const void* data, size_t len);

// What the table says about the network.
struct NetSnapshot {
    bool connected = false;  // a default route leaves through a link that is up
    std::string address;     // that link's first global address ("" when none)
    std::string linkName;
    bool operator==(const NetSnapshot&) const = default;
};

// Links, addresses and routes as the kernel told them.
class NetTable {
public:
    void apply(const NetMessage& m);
    // Connected: a unicast default route of the main table whose link is up
    // (IFF_UP and IFF_RUNNING, not loopback); IPv4 routes are preferred. The
    // address: that link's first global IPv4 address, else its first global
    // IPv6 address that is not tentative.
    NetSnapshot snapshot() const;
    void clear();

private:
    std::map<int, NetLinkInfo> links_;
    std::vector<NetAddrInfo> addrs_;
    std::vector<NetRouteInfo> routes_;
};

}  // namespace os
