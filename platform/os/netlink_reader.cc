/*
 * Decodes rtnetlink datagrams into NetMessage values and folds them into a NetTable.
 * readNetlinkMessages walks the nlmsghdr records and hands link, address and route bodies to
 * readLink, readAddr and readRoute. Each of those copies its fixed header out, then walks its
 * rtattr list through forEachAttr. NetTable::apply keeps links keyed by index, and addresses and
 * routes in arrival order. snapshot then looks for a default route whose link is up and takes that
 * link's first usable global address.
 */
#include "netlink_reader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace os {

namespace {

// Netlink pads headers and attributes to 4 bytes: 5 rounds to 8, 8 stays 8.
constexpr size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// Structures are copied out, never cast in place: a datagram's bytes need
// not be aligned for them.
template <typename T>
bool readAt(const unsigned char* p, size_t avail, T* out) {
    if (avail < sizeof(T)) return false;
    std::memcpy(out, p, sizeof(T));
    return true;
}

// Calls f(type, payload, payloadLen) for each attribute that fits.
template <typename F>
void forEachAttr(const unsigned char* p, size_t len, F f) {
    while (len >= sizeof(rtattr)) {
        rtattr a;
        std::memcpy(&a, p, sizeof a);
        // An attribute shorter than its own header or longer than what remains ends the walk, so a
        // bad length can neither loop forever nor read past the buffer.
        if (a.rta_len < sizeof(rtattr) || a.rta_len > len) return;
        f(a.rta_type, p + sizeof(rtattr), size_t(a.rta_len) - sizeof(rtattr));
        size_t step = align4(a.rta_len);
        // The last attribute's padding may be absent: a step that reaches or passes the end stops
        // the walk instead of making len wrap around.
        if (step >= len) return;
        p += step;
        len -= step;
    }
}

std::string addressText(int family, const unsigned char* p, size_t len) {
    char text[INET6_ADDRSTRLEN] = {};
    // Only a 4-byte IPv4 or 16-byte IPv6 payload becomes text; any other family or length gives
    // "", which snapshot passes over as no address.
    if (family == AF_INET && len == 4) {
        in_addr a;
        std::memcpy(&a, p, 4);
        if (inet_ntop(AF_INET, &a, text, sizeof text)) return text;
    } else if (family == AF_INET6 && len == 16) {
        in6_addr a;
        std::memcpy(&a, p, 16);
        if (inet_ntop(AF_INET6, &a, text, sizeof text)) return text;
    }
    return "";
}

bool readLink(const unsigned char* p, size_t len, NetMessage* m) {
    ifinfomsg ifi;
    if (!readAt(p, len, &ifi)) return false;
    m->link.index = ifi.ifi_index;
    m->link.flags = ifi.ifi_flags;
    // Attributes begin after the header rounded up to 4 bytes; a body holding the header and
    // nothing more still yields a message with no attributes.
    size_t off = align4(sizeof ifi);
    if (off > len) return true;
    forEachAttr(p + off, len - off, [&](int type, const unsigned char* v, size_t n) {
        if (type == IFLA_IFNAME) m->link.name.assign(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), n));
    });
    return true;
}

bool readAddr(const unsigned char* p, size_t len, NetMessage* m) {
    ifaddrmsg ifa;
    if (!readAt(p, len, &ifa)) return false;
    m->addr.index = int(ifa.ifa_index);
    m->addr.family = ifa.ifa_family;
    m->addr.prefixLen = ifa.ifa_prefixlen;
    m->addr.scope = ifa.ifa_scope;
    m->addr.flags = ifa.ifa_flags;
    std::string local, address;
    size_t off = align4(sizeof ifa);
    if (off > len) return true;
    forEachAttr(p + off, len - off, [&](int type, const unsigned char* v, size_t n) {
        if (type == IFA_LOCAL) local = addressText(ifa.ifa_family, v, n);
        else if (type == IFA_ADDRESS) address = addressText(ifa.ifa_family, v, n);
        else if (type == IFA_FLAGS && n >= 4) std::memcpy(&m->addr.flags, v, 4);
    });
    // IFA_ADDRESS is the peer's on a point-to-point link; IFA_LOCAL is ours.
    m->addr.address = local.empty() ? address : local;
    return true;
}

bool readRoute(const unsigned char* p, size_t len, NetMessage* m) {
    rtmsg rt;
    if (!readAt(p, len, &rt)) return false;
    m->route.family = rt.rtm_family;
    m->route.table = rt.rtm_table;
    m->route.type = rt.rtm_type;
    m->route.dstLen = rt.rtm_dst_len;
    size_t off = align4(sizeof rt);
    if (off > len) return true;
    forEachAttr(p + off, len - off, [&](int type, const unsigned char* v, size_t n) {
        uint32_t u = 0;
        if (type == RTA_TABLE && n >= 4) {
            std::memcpy(&u, v, 4);
            // rtm_table holds only 8 bits, so RTA_TABLE, when present, overrides it for table
            // numbers above 255.
            m->route.table = int(u);
        } else if (type == RTA_OIF && n >= 4) {
            std::memcpy(&u, v, 4);
            m->route.oif = int(u);
        } else if (type == RTA_MULTIPATH && m->route.oif == 0) {
            rtnexthop hop;
            if (readAt(v, n, &hop) && hop.rtnh_len >= sizeof hop && hop.rtnh_len <= n) m->route.oif = hop.rtnh_ifindex;
        }
    });
    return true;
}

}  // namespace

std::vector<NetMessage> readNetlinkMessages(const void* data, size_t len) {
    std::vector<NetMessage> out;
    const auto* p = static_cast<const unsigned char*>(data);
    while (len >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, p, sizeof h);
        // A length shorter than the header or longer than the rest of the datagram ends the
        // reading; messages already decoded are kept.
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > len) break;
        const unsigned char* body = p + sizeof h;
        size_t bodyLen = h.nlmsg_len - sizeof h;
        NetMessage m;
        bool keep = true;
        switch (h.nlmsg_type) {
        case RTM_NEWLINK: case RTM_DELLINK:
            m.kind = h.nlmsg_type == RTM_NEWLINK ? NetMessage::kNewLink : NetMessage::kDelLink;
            keep = readLink(body, bodyLen, &m);
            break;
        case RTM_NEWADDR: case RTM_DELADDR:
            m.kind = h.nlmsg_type == RTM_NEWADDR ? NetMessage::kNewAddr : NetMessage::kDelAddr;
            keep = readAddr(body, bodyLen, &m);
            break;
        case RTM_NEWROUTE: case RTM_DELROUTE:
            m.kind = h.nlmsg_type == RTM_NEWROUTE ? NetMessage::kNewRoute : NetMessage::kDelRoute;
            keep = readRoute(body, bodyLen, &m);
            break;
        case NLMSG_DONE:
            m.kind = NetMessage::kDone;
            break;
        case NLMSG_ERROR: {
            nlmsgerr e{};
            m.kind = NetMessage::kError;
            // An error body too short for nlmsgerr drops the message; an error of 0 is the
            // kernel's acknowledgement.
            keep = readAt(body, bodyLen, &e);
            m.error = e.error;
            break;
        }
        case NLMSG_OVERRUN:
            m.kind = NetMessage::kOverrun;
            break;
        default:
            keep = false;
        }
        if (keep) out.push_back(std::move(m));
        size_t step = align4(h.nlmsg_len);
        if (step >= len) break;
        p += step;
        len -= step;
    }
    return out;
}

void NetTable::clear() {
    links_.clear();
    addrs_.clear();
    routes_.clear();
}

void NetTable::apply(const NetMessage& m) {
    // An address is keyed by link, family and text; prefix length, scope and flags are not part of
    // the key, so a kNewAddr for a known address replaces its entry.
    auto sameAddr = [&](const NetAddrInfo& a) {
        return a.index == m.addr.index && a.family == m.addr.family && a.address == m.addr.address;
    };
    auto sameRoute = [&](const NetRouteInfo& r) {
        // A route is keyed by family, table, prefix length, outgoing link and type; the
        // destination itself is not kept, so two routes differing only in destination count as
        // one, and a kNewRoute matching a stored one adds nothing.
        return r.family == m.route.family && r.table == m.route.table && r.dstLen == m.route.dstLen &&
               r.oif == m.route.oif && r.type == m.route.type;
    };
    switch (m.kind) {
    case NetMessage::kNewLink:
        links_[m.link.index] = m.link;
        break;
    case NetMessage::kDelLink:
        links_.erase(m.link.index);
        // Deleting a link also drops its addresses and the routes leaving through it, so no route
        // can stay pointing at a link the table no longer has.
        std::erase_if(addrs_, [&](const NetAddrInfo& a) { return a.index == m.link.index; });
        std::erase_if(routes_, [&](const NetRouteInfo& r) { return r.oif == m.link.index; });
        break;
    case NetMessage::kNewAddr: {
        auto it = std::find_if(addrs_.begin(), addrs_.end(), sameAddr);
        if (it != addrs_.end()) *it = m.addr;  // flags change in place; the order stays
        else addrs_.push_back(m.addr);
        break;
    }
    case NetMessage::kDelAddr:
        std::erase_if(addrs_, sameAddr);
        break;
    case NetMessage::kNewRoute:
        if (std::find_if(routes_.begin(), routes_.end(), sameRoute) == routes_.end()) routes_.push_back(m.route);
        break;
    case NetMessage::kDelRoute:
        std::erase_if(routes_, sameRoute);
        break;
    default:
        break;
    }
}

NetSnapshot NetTable::snapshot() const {
    NetSnapshot s;
    auto linkUp = [&](int index) {
        auto it = links_.find(index);
        if (it == links_.end()) return false;
        unsigned f = it->second.flags;
        return (f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK);
    };
    const NetRouteInfo* chosen = nullptr;
    // IPv4 is searched first; an IPv6 default route is taken only when no IPv4 one fits. Within a
    // family, the first match in arrival order wins.
    for (int family : {AF_INET, AF_INET6}) {
        for (const auto& r : routes_) {
            if (r.family == family && r.dstLen == 0 && r.type == RTN_UNICAST && r.table == RT_TABLE_MAIN &&
                linkUp(r.oif)) {
                chosen = &r;
                break;
            }
        }
        if (chosen) break;
    }
    if (!chosen) return s;
    s.connected = true;
    // chosen->oif is present in links_, since linkUp returns true only after finding it.
    s.linkName = links_.at(chosen->oif).name;
    for (int family : {AF_INET, AF_INET6}) {
        for (const auto& a : addrs_) {
            // IPv4 addresses of the chosen link come before IPv6 ones. An address must have global
            // scope and text, and one still in duplicate address detection or that failed it is
            // passed over. The first address left is returned.
            if (a.index != chosen->oif || a.family != family || a.scope != RT_SCOPE_UNIVERSE || a.address.empty()) continue;
            if (a.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) continue;
            s.address = a.address;
            return s;
        }
    }
    return s;
}

}  // namespace os
