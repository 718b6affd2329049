#include "net_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int openRoute(unsigned groups, std::string* error) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        if (error) *error = std::string("netlink socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (error) *error = std::string("netlink bind: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// One dump request (links, addresses or routes of every family) into the
// table. False when the kernel did not answer it whole.
bool dumpInto(int fd, int type, uint32_t seq, NetTable* table) {
    struct {
        nlmsghdr h;
        rtgenmsg g;
        char pad[16];
    } req{};
    // rtmsg, ifinfomsg and ifaddrmsg all begin with the family byte; a body
    // as large as the largest of them keeps strict kernels content.
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.h.nlmsg_type = uint16_t(type);
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = seq;
    req.g.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // includes the receive time-out
        }
        if (n == 0) return false;
        for (const auto& m : readNetlinkMessages(buf.data(), size_t(n))) {
            if (m.kind == NetMessage::kDone) return true;
            if (m.kind == NetMessage::kError) return m.error == 0;
            table->apply(m);
        }
    }
}

bool readState(NetTable* table) {
    Fd fd(openRoute(0, nullptr));
    if (fd.fd < 0) return false;
    timeval tv{2, 0};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    table->clear();
    uint32_t seq = 1;
    for (int type : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE})
        if (!dumpInto(fd.fd, type, seq++, table)) return false;
    return true;
}

class NetlinkWatch : public NetworkWatch {
public:
    NetlinkWatch(int sock, int wakeFd) : sock_(sock), wake_(wakeFd) {}

    // The state is read anew each time: the kernel does not announce every
    // route it drops when a link goes down, so a table kept from the
    // messages alone could call a dead link connected.
    NetSnapshot current() override {
        NetTable t;
        return readState(&t) ? t.snapshot() : NetSnapshot{};
    }

    Wait wait(std::chrono::milliseconds limit) override {
        pollfd p[2] = {{sock_.fd, POLLIN, 0}, {wake_.fd, POLLIN, 0}};
        int ms = limit.count() <= 0 ? -1 : int(std::min<long long>(limit.count(), 1 << 30));
        int r;
        do r = ::poll(p, 2, ms);
        while (r < 0 && errno == EINTR);
        if (r < 0) return Wait::kFailed;
        if (r == 0) return Wait::kTimeout;
        // Changes already queued are reported before a wake, so none is
        // lost to a stop that came at the same moment; the wake stays
        // pending for the next wait.
        if (!(p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(wake_.fd, &v, sizeof v);
            return Wait::kWoken;
        }
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // A full receive queue (ENOBUFS) lost messages, not the socket.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(sock_.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != ENOBUFS) return Wait::kFailed;
        }
        // Drained: the state is read anew, so the messages themselves are not needed.
        char buf[16384];
        for (int i = 0; i < 1024; ++i) {
            ssize_t n = ::recv(sock_.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno != ENOBUFS && errno != EINTR) break;  // EAGAIN: nothing more
        }
        return Wait::kChanged;
    }

    void wake() override {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_.fd, &one, sizeof one);
    }

private:
    Fd sock_;
    Fd wake_;
};

}  // namespace

std::unique_ptr<NetworkWatch> openNetlinkWatch(std::string* error) {
    int sock = openRoute(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE,
                         error);
    if (sock < 0) return nullptr;
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        ::close(sock);
        return nullptr;
    }
    return std::make_unique<NetlinkWatch>(sock, wakeFd);
}

NetSnapshot currentNetwork() {
    NetTable t;
    return readState(&t) ? t.snapshot() : NetSnapshot{};
}

}  // namespace os
