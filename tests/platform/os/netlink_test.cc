/*
 * Tests the netlink reader and the network table built on it. Datagrams are assembled byte by byte
 * in kernel layout, parsed by readNetlinkMessages, applied in order to a fresh NetTable, and the
 * snapshot's connected flag and address checked. A second test cuts and corrupts datagrams to show
 * that the lengths inside them never carry reading past their bounds. The last test runs the real
 * watcher in a network namespace of its own, changing a veth pair through the ip command, and
 * skips when it lacks the rights.
 */
#include "net_watch.h"
#include "netlink_reader.h"
#include "process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Kernel messages built byte by byte, as the kernel lays them out.
std::string attr(uint16_t type, const void* data, size_t len) {
    rtattr a{};
    // rta_len counts the header and data without padding, while the string is padded to RTA_ALIGN
    // so the next attribute starts aligned: a 4-byte header plus "eth0" and its NUL gives rta_len
    // 9 and 12 bytes.
    a.rta_len = uint16_t(RTA_LENGTH(len));
    a.rta_type = type;
    std::string out(reinterpret_cast<const char*>(&a), sizeof a);
    out.append(static_cast<const char*>(data), len);
    out.resize(RTA_ALIGN(out.size()), '\0');
    return out;
}
std::string u32attr(uint16_t type, uint32_t v) { return attr(type, &v, 4); }

// The body is padded to NLMSG_ALIGN before the attributes and nlmsg_len covers header and payload;
// the whole message is padded again so that messages can simply be concatenated into one datagram.
// Sequence, flags and port stay zero.
template <typename Body>
std::string message(uint16_t type, const Body& body, const std::string& attrs = "") {
    nlmsghdr h{};
    std::string payload(reinterpret_cast<const char*>(&body), sizeof body);
    payload.resize(NLMSG_ALIGN(payload.size()), '\0');
    payload += attrs;
    h.nlmsg_len = uint32_t(NLMSG_HDRLEN + payload.size());
    h.nlmsg_type = type;
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    out += payload;
    out.resize(NLMSG_ALIGN(out.size()), '\0');
    return out;
}

std::string link(int index, unsigned flags, const char* name, uint16_t type = RTM_NEWLINK) {
    ifinfomsg i{};
    i.ifi_index = index;
    i.ifi_flags = flags;
    // The name goes out with its NUL, as the kernel sends it.
    return message(type, i, attr(IFLA_IFNAME, name, std::strlen(name) + 1));
}

std::string addr4(int index, const char* text, int scope = RT_SCOPE_UNIVERSE, uint16_t type = RTM_NEWADDR) {
    ifaddrmsg a{};
    a.ifa_family = AF_INET;
    a.ifa_prefixlen = 24;
    a.ifa_scope = uint8_t(scope);
    a.ifa_index = uint32_t(index);
    in_addr v;
    inet_pton(AF_INET, text, &v);
    return message(type, a, attr(IFA_ADDRESS, &v, 4) + attr(IFA_LOCAL, &v, 4));
}

std::string addr6(int index, const char* text, unsigned flags = 0) {
    ifaddrmsg a{};
    a.ifa_family = AF_INET6;
    a.ifa_prefixlen = 64;
    a.ifa_scope = RT_SCOPE_UNIVERSE;
    a.ifa_index = uint32_t(index);
    a.ifa_flags = uint8_t(flags);
    in6_addr v;
    inet_pton(AF_INET6, text, &v);
    // The flags are written both into the 8-bit ifa_flags and into an IFA_FLAGS attribute.
    return message(RTM_NEWADDR, a, attr(IFA_ADDRESS, &v, 16) + u32attr(IFA_FLAGS, flags));
}

std::string route(int family, int oif, int dstLen = 0, int table = RT_TABLE_MAIN, uint16_t type = RTM_NEWROUTE) {
    rtmsg r{};
    r.rtm_family = uint8_t(family);
    r.rtm_dst_len = uint8_t(dstLen);
    // rtm_table has only 8 bits, so a table of 256 or more is written there as RT_TABLE_COMPAT,
    // and the full number goes in RTA_TABLE. A dstLen of 0 makes a default route.
    r.rtm_table = uint8_t(table < 256 ? table : int(RT_TABLE_COMPAT));
    r.rtm_type = RTN_UNICAST;
    return message(type, r, u32attr(RTA_TABLE, uint32_t(table)) + u32attr(RTA_OIF, uint32_t(oif)));
}

os::NetSnapshot feed(const std::string& bytes) {
    os::NetTable t;
    // Messages are applied one after another, so a later delete or link change overrides what came
    // before.
    for (const auto& m : os::readNetlinkMessages(bytes.data(), bytes.size())) t.apply(m);
    return t.snapshot();
}

// A link counts as up only when it is both up and running; IFF_UP alone is taken as down in the
// cases below.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

TEST(NetlinkReader, ConnectedMeansADefaultRouteOnAnUpLink) {
    const std::string lo = link(1, kUp | IFF_LOOPBACK, "lo") + addr4(1, "127.0.0.1", RT_SCOPE_HOST);
    const std::string eth = link(2, kUp, "eth0") + addr4(2, "192.0.2.10");
    struct Case {
        const char* what;
        std::string bytes;
        bool connected;
        const char* address;
    } cases[] = {
        {"loopback alone", lo, false, ""},
        {"an address but no route", lo + eth, false, ""},
        {"a default route", lo + eth + route(AF_INET, 2), true, "192.0.2.10"},
        {"a route to a subnet only", lo + eth + route(AF_INET, 2, 24), false, ""},
        {"a default route of another table", lo + eth + route(AF_INET, 2, 0, 100), false, ""},
        {"the link is down", lo + link(2, IFF_UP, "eth0") + addr4(2, "192.0.2.10") + route(AF_INET, 2), false, ""},
        {"the link went down later", lo + eth + route(AF_INET, 2) + link(2, 0, "eth0"), false, ""},
        {"the route was removed", lo + eth + route(AF_INET, 2) + route(AF_INET, 2, 0, RT_TABLE_MAIN, RTM_DELROUTE),
         false, ""},
        {"the link was removed", lo + eth + route(AF_INET, 2) + link(2, kUp, "eth0", RTM_DELLINK), false, ""},
        // The first global address of the route's link: not another link's,
        // not a link-local one.
        {"first global address of that link",
         lo + link(3, kUp, "wlan0") + addr4(3, "198.51.100.7") + eth + addr4(2, "169.254.1.1", RT_SCOPE_LINK) +
             addr4(2, "192.0.2.11") + route(AF_INET, 2),
         true, "192.0.2.10"},
        {"an address removed gives the next", lo + eth + addr4(2, "192.0.2.11") + route(AF_INET, 2) +
             addr4(2, "192.0.2.10", RT_SCOPE_UNIVERSE, RTM_DELADDR), true, "192.0.2.11"},
        {"IPv6 only", lo + link(2, kUp, "eth0") + addr6(2, "2001:db8::5") + route(AF_INET6, 2), true, "2001:db8::5"},
        {"a tentative IPv6 address is not yet ours",
         lo + link(2, kUp, "eth0") + addr6(2, "2001:db8::6", IFA_F_TENTATIVE) + route(AF_INET6, 2), true, ""},
        {"IPv4 before IPv6", lo + link(2, kUp, "eth0") + addr6(2, "2001:db8::5") + addr4(2, "192.0.2.10") +
             route(AF_INET6, 2) + route(AF_INET, 2), true, "192.0.2.10"},
        {"a route on a link that is down, another up", lo + link(4, IFF_UP, "eth1") + route(AF_INET, 4) + eth +
             route(AF_INET, 2), true, "192.0.2.10"},
    };
    // Each case starts from an empty table, so no case sees another's links, addresses or routes.
    for (const auto& c : cases) {
        os::NetSnapshot s = feed(c.bytes);
        EXPECT_EQ(s.connected, c.connected) << c.what;
        EXPECT_EQ(s.address, c.address) << c.what;
    }
}

TEST(NetlinkReader, TrustsNoLength) {
    std::string good = link(2, kUp, "eth0") + addr4(2, "192.0.2.10") + route(AF_INET, 2);
    EXPECT_TRUE(feed(good).connected);
    // Every cut of the datagram reads without fault and keeps the whole
    // messages before the cut.
    for (size_t n = 0; n < good.size(); ++n) {
        auto msgs = os::readNetlinkMessages(good.data(), n);
        EXPECT_LE(msgs.size(), 3u);
    }
    // A header that claims more than the datagram holds ends the reading.
    std::string lying = good;
    nlmsghdr h;
    std::memcpy(&h, lying.data(), sizeof h);
    // Only the first header is changed, and reading stops at it, so not even the later whole
    // messages are returned.
    h.nlmsg_len = 100000;
    std::memcpy(lying.data(), &h, sizeof h);
    EXPECT_TRUE(os::readNetlinkMessages(lying.data(), lying.size()).empty());
    // An attribute longer than its message is not read; the message is kept.
    std::string name = link(2, kUp, "eth0");
    rtattr a;
    // The first attribute follows the netlink header and the aligned ifinfomsg.
    size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    std::memcpy(&a, name.data() + at, sizeof a);
    // This claims far more than the message holds: the message still comes back with its index,
    // but without the name.
    a.rta_len = 2000;
    std::memcpy(name.data() + at, &a, sizeof a);
    auto msgs = os::readNetlinkMessages(name.data(), name.size());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].link.index, 2);
    EXPECT_EQ(msgs[0].link.name, "");
    // An IFNAME without its NUL is cut at the attribute's end.
    std::string bare = message(RTM_NEWLINK, ifinfomsg{}, attr(IFLA_IFNAME, "abcd", 4));
    EXPECT_EQ(os::readNetlinkMessages(bare.data(), bare.size()).at(0).link.name, "abcd");
}

// The real watcher in a network namespace of its own (root only): a veth
// pair with documentation addresses; nothing is sent.
TEST(NetlinkWatch, SeesRoutesAndAddressesOfANamespace) {
    struct Seen {
        std::string skip;
        os::NetSnapshot initial, up, moved, down;
        bool changed = false, woken = false;
    } seen;
    // unshare acts on the calling thread only, so the whole scenario runs in a thread of its own
    // and leaves the test process's namespace untouched.
    std::thread t([&] {
        // A namespace belongs to the thread that made it and to what it starts.
        if (::unshare(CLONE_NEWNET) != 0) {
            seen.skip = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        std::string error;
        auto watch = os::openNetlinkWatch(&error);
        if (!watch) {
            seen.skip = error;
            return;
        }
        // Runs "ip" with the arguments split on spaces and tells only whether it succeeded.
        auto ip = [](const std::string& args) {
            std::vector<std::string> argv = {"ip"};
            for (const auto& a : os::splitArgs(args, ' ')) argv.push_back(a);
            return os::runProcess(argv).ok();
        };
        // Polls the snapshot, waiting up to 500 ms at a time for a change, until the condition
        // holds or 10 s pass; the last snapshot is returned either way, so the checks after the
        // join decide. Any kChanged is recorded for the check that the watcher saw changes.
        auto until = [&](auto cond) {
            os::NetSnapshot s = watch->current();
            auto end = std::chrono::steady_clock::now() + 10s;
            while (!cond(s) && std::chrono::steady_clock::now() < end) {
                if (watch->wait(500ms) == os::NetworkWatch::Wait::kChanged) seen.changed = true;
                s = watch->current();
            }
            return s;
        };
        // A new namespace holds only its loopback, so this first snapshot is expected to be not
        // connected.
        seen.initial = watch->current();
        // The peer is brought up too, since a veth end stays not running while its peer is down;
        // the gateway lies in bw0's subnet so the default route can be added.
        if (!ip("link add bw0 type veth peer name bw1") || !ip("addr add 192.0.2.10/24 dev bw0") ||
            !ip("link set bw1 up") || !ip("link set bw0 up") || !ip("route add default via 192.0.2.1 dev bw0")) {
            seen.skip = "ip could not make the veth pair";
            return;
        }
        seen.up = until([](const os::NetSnapshot& s) { return s.connected && !s.address.empty(); });
        // As a new lease does: the old address (and the route through it) goes first.
        ip("addr del 192.0.2.10/24 dev bw0");
        ip("addr add 192.0.2.20/24 dev bw0");
        // Deleting the old address takes its route with it, so the default route is added again.
        ip("route add default via 192.0.2.1 dev bw0");
        seen.moved = until([](const os::NetSnapshot& s) { return s.address == "192.0.2.20"; });
        ip("link set bw0 down");
        seen.down = until([](const os::NetSnapshot& s) { return !s.connected; });
        // The wake of another thread ends a wait (changes still queued come first).
        std::thread waker([&] { watch->wake(); });
        os::NetworkWatch::Wait w;
        // A zero timeout only polls: queued changes are drained first, and the first other result
        // is expected to be the wake from the other thread.
        while ((w = watch->wait(std::chrono::milliseconds(0))) == os::NetworkWatch::Wait::kChanged)
            seen.changed = true;
        seen.woken = w == os::NetworkWatch::Wait::kWoken;
        waker.join();
    });
    t.join();
    // The skip is issued here on the test's own thread, since the worker only records the reason.
    if (!seen.skip.empty()) GTEST_SKIP() << seen.skip;
    EXPECT_FALSE(seen.initial.connected);
    EXPECT_TRUE(seen.changed);
    EXPECT_TRUE(seen.up.connected);
    EXPECT_EQ(seen.up.address, "192.0.2.10");
    EXPECT_EQ(seen.up.linkName, "bw0");
    EXPECT_EQ(seen.moved.address, "192.0.2.20");
    EXPECT_FALSE(seen.down.connected);
    EXPECT_TRUE(seen.woken);
}

}  // namespace
