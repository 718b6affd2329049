// The network watch against real programs: TestCloudReachable against
// cloudd (HTTPS with certificates made here).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud_service.h"
#include "logger.h"
#include "reachability.h"
#include "server_harness.h"
#include "server_studio.h"

namespace {

// Reachability requires a verified TLS handshake: the right CA, the right host name and a live
// listener. The cases remove each of these in turn. Port 1 on loopback gives a refused connection.
TEST(WatchE2E, CloudReachableOnlyWithAProvenCertificate) {
    CloudService good("reach_good", CloudService::Cert::Good);
    ASSERT_TRUE(good.start());
    CloudService wrong("reach_wrong", CloudService::Cert::WrongName);
    ASSERT_TRUE(wrong.start());
    // The logger writes under good's folder. That log is checked at the end for the failing host.
    ctl::CLogger log(good.dir() + "/logs");
    struct Case {
        const char* what;
        std::string base, caFile;
        bool reachable;
    } cases[] = {
        {"the service with its CA", good.base(), good.caFile(), true},
        {"a certificate the system does not trust", good.base(), "", false},
        {"a certificate for another name", wrong.base(), wrong.caFile(), false},
        {"nobody listening", "https://127.0.0.1:1", good.caFile(), false},
    };
    for (const auto& c : cases) {
        ctl::CHttpService service;
        service.cloudBase = c.base;
        // The CA is set only when one is given, so the second case keeps the default trust, which
        // does not include this test's CA.
        if (!c.caFile.empty()) service.SetCaFile(c.caFile);
        EXPECT_EQ(ctl::TestCloudReachable(service, &log), c.reachable) << c.what;
    }
    // The logger is closed before the file is read, so that all lines are on disk.
    log.Close();
    // A failure is logged with the host.
    EXPECT_NE(readFile(good.dir() + "/logs/Brenla.log").find("TestCloudReachable " + wrong.base()), std::string::npos);
}

// A service that takes the connection and then says nothing is tried once:
// the test gives up after its limits instead of three times that.
TEST(WatchE2E, ASilentServiceIsTriedOnce) {
    // The listener binds to port 0 on loopback, so the kernel picks a free port. getsockname then
    // reads that port back into a.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::atomic<bool> done{false};
    std::vector<int> taken;
    // The acceptor takes connections and never sends anything, which leaves the handshake hanging.
    // The 50 ms poll lets it notice done soon after the check returns.
    std::thread acceptor([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) taken.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
    });
    ctl::CHttpService service;
    service.cloudBase = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // With a null logger, the call must still return false once its own limits run out.
    EXPECT_FALSE(ctl::TestCloudReachable(service, nullptr));
    done = true;
    acceptor.join();
    // taken is read only after the join, so it is never shared with the acceptor. Exactly one
    // accepted connection means exactly one try.
    EXPECT_EQ(taken.size(), 1u);
    for (int fd : taken) ::close(fd);
    ::close(listener);
}

}  // namespace
