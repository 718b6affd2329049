/*
 * Tests the network watch: the rule that decides when a changed address after an outage calls for
 * a restart, the retry backoff while waiting for connectivity, and the actions mapped from network
 * codes and server ends. It also runs CNetworkCenter end to end on its own thread. The network is
 * a FakeWatch whose state the test changes under a shared mutex, and posted codes are collected by
 * Posted. Since the center works asynchronously, the test waits for each expected log line, or for
 * a posted code, before it makes the next change.
 */
#include "network_center.h"
#include "network_codes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "logger.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;
using ctl::SteadyTime;

// An online snapshot with the given address on eth0; the default-built off snapshot is offline.
os::NetSnapshot on(const char* address) { return {true, address, "eth0"}; }
const os::NetSnapshot off{};

// A restart is expected only when the address differs from the one held before the loss and the
// loss lasted strictly longer than the limit. For example, offline at 10 and back at 200 is 190 s,
// above 180, so it restarts; back at 190 is exactly 180, so it does not. A snapshot with an empty
// address still counts as offline.
TEST(SwitchRule, RestartsOnANewAddressAfterALongLossOnly) {
    struct Step {
        int at;  // seconds
        os::NetSnapshot s;
        bool restart;
    };
    struct Case {
        const char* what;
        os::NetSnapshot start;
        std::vector<Step> steps;
    } cases[] = {
        {"a long loss, a new address", on("192.0.2.10"), {{10, off, false}, {200, on("192.0.2.20"), true}}},
        {"a short loss, a new address", on("192.0.2.10"), {{10, off, false}, {150, on("192.0.2.20"), false}}},
        {"exactly the limit is not beyond it", on("192.0.2.10"), {{10, off, false}, {190, on("192.0.2.20"), false}}},
        {"a new address without loss", on("192.0.2.10"), {{500, on("192.0.2.20"), false}}},
        {"a long loss, the same address", on("192.0.2.10"), {{10, off, false}, {300, on("192.0.2.10"), false}}},
        // Back online with the old address first, a new lease later: the loss
        // counts until the computer was online again.
        {"a long loss, the old address, then a new one", on("192.0.2.10"),
         {{10, off, false}, {300, on("192.0.2.10"), false}, {305, on("192.0.2.20"), true}}},
        {"a short loss, the old address, a new one much later", on("192.0.2.10"),
         {{10, off, false}, {20, on("192.0.2.10"), false}, {900, on("192.0.2.20"), false}}},
        // A loss is measured from its first moment, not from the last notice.
        {"notices during a loss", on("192.0.2.10"),
         {{10, off, false}, {100, off, false}, {170, off, false}, {200, on("192.0.2.20"), true}}},
        {"a route without an address yet is not online", on("192.0.2.10"),
         {{10, off, false}, {100, on(""), false}, {200, on("192.0.2.20"), true}}},
        {"offline at the start counts as a loss", off, {{181, on("192.0.2.20"), true}}},
        // The watch goes on after a change: each long loss restarts once.
        {"two long losses", on("192.0.2.10"),
         {{10, off, false}, {200, on("192.0.2.20"), true}, {300, on("192.0.2.30"), false}, {310, off, false},
          {600, on("192.0.2.40"), true}}},
    };
    // Each case gets a fresh rule, with every step timed from the same zero start.
    for (const auto& c : cases) {
        SteadyTime t0{};
        ctl::SwitchRule rule(180s);
        rule.Start(c.start, t0);
        for (const auto& step : c.steps)
            EXPECT_EQ(rule.Change(step.s, t0 + std::chrono::seconds(step.at)), step.restart) << c.what << " at " << step.at;
    }
    // The limit is a setting.
    ctl::SwitchRule quick(2s);
    SteadyTime t0{};
    quick.Start(on("192.0.2.10"), t0);
    // With a 2 s limit, offline at 0 and a new address at 3 s is a 3 s loss, so it restarts.
    quick.Change(off, t0);
    EXPECT_TRUE(quick.Change(on("192.0.2.20"), t0 + 3s));
}

// The expected waits are 5 s doubled per try, cycling every seven tries, plus a whole-second part
// from the random value. For example, try 13 is the same as try 6 (320 s) and adds 4 s, giving
// 324000. A random value of 19 adds only 9 s.
TEST(ConnectivityWait, BacksOffFiveSecondsToFiveMinutesInACycle) {
    struct Case {
        int tryNumber, random;
        long long ms;
    } cases[] = {{0, 0, 5000},     {0, 9, 14000},     {1, 0, 10000},   {1, 19, 19000},   {2, 3, 23000},
                 {5, 0, 160000},   {6, 0, 320000},    {6, 9, 329000},  {7, 0, 5000},     {13, 4, 324000}};
    for (const auto& c : cases) EXPECT_EQ(ctl::BackoffWait(c.tryNumber, c.random).count(), c.ms) << c.tryNumber;

    // Disconnected for 3 tries, then connected but the service silent for 6,
    // then it answers: ten tries, nine waits, the service asked only while
    // connected.
    int tries = 0, asked = 0;
    std::vector<long long> waits;
    // The arguments are, in order: the connected check, the service check, the sleep (false
    // aborts), and the random source returning 7. Tries 4 to 10 are connected, which gives seven
    // service checks. The waits run 12000, 17000, and so on up to 327000, then wrap to 12000.
    bool back = ctl::WaitForConnectivity([&] { return ++tries > 3; },
                                         [&] {
                                             ++asked;
                                             return tries >= 10;
                                         },
                                         [&](std::chrono::milliseconds d) {
                                             waits.push_back(d.count());
                                             return true;
                                         },
                                         [&] { return 7; });
    EXPECT_TRUE(back);
    EXPECT_EQ(tries, 10);
    EXPECT_EQ(asked, 7);
    EXPECT_EQ(waits, (std::vector<long long>{12000, 17000, 27000, 47000, 87000, 167000, 327000, 12000, 17000}));
    // A mode change ends the wait: no start.
    EXPECT_FALSE(ctl::WaitForConnectivity([] { return false; }, [] { return true; },
                                          [](std::chrono::milliseconds) { return false; }, [] { return 0; }));
}

// Code 0 keeps the machine awake for value 5 but not 30. Code 1 clears and stops only while
// running, and code 2 starts only when stopped. Code 3 does a full stop, start and mode 0 either
// way. Codes 4 and 5 set tray states 4 and 0, and the rest stay at -1.
TEST(NetworkCodes, EachCodeAndRunningState) {
    using ctl::NetworkActions;
    struct Case {
        int code, value;
        bool running;
        bool keepAwake, clearRunning, stop, setRunning, start;
        int mode, tray;
    } cases[] = {
        {0, 5, true, true, false, false, false, false, -1, -1},
        {0, 30, true, false, false, false, false, false, -1, -1},
        {1, 0, true, false, true, true, false, false, -1, -1},
        {1, 0, false, false, false, false, false, false, -1, -1},
        {2, 0, false, false, false, false, true, true, -1, -1},
        {2, 0, true, false, false, false, false, false, -1, -1},
        {3, 0, true, false, true, true, true, true, 0, -1},
        {3, 0, false, false, true, true, true, true, 0, -1},
        {4, 0, true, false, false, false, false, false, -1, 4},
        {5, 0, false, false, false, false, false, false, -1, 0},
        {6, 0, true, false, false, false, false, false, -1, -1},
    };
    for (const auto& c : cases) {
        NetworkActions a = ctl::ActionsForNetworkCode(c.code, c.value, c.running);
        std::string what = std::to_string(c.code) + (c.running ? " running" : " stopped");
        EXPECT_EQ(a.keepAwake, c.keepAwake) << what;
        EXPECT_EQ(a.clearRunning, c.clearRunning) << what;
        EXPECT_EQ(a.stopSequence, c.stop) << what;
        EXPECT_EQ(a.setRunning, c.setRunning) << what;
        EXPECT_EQ(a.startServer, c.start) << what;
        EXPECT_EQ(a.setMode, c.mode) << what;
        EXPECT_EQ(a.trayState, c.tray) << what;
    }
    EXPECT_EQ(ctl::ActionsForNetworkCode(5, 0, true).trayText, "Stopped");
}

// A crash restarts at once if the service is reachable or use is LAN-only. Otherwise it stops with
// mode 2, while a stop on purpose gives mode 0. clearRunning is never set here.
TEST(NetworkCodes, AfterTheServerEnded) {
    struct Case {
        const char* what;
        bool running, reachable, lanOnly;
        bool restart, stop;
        int mode;
    } cases[] = {
        {"stopped on purpose", false, true, false, false, true, 0},
        {"stopped on purpose, LAN only", false, false, true, false, true, 0},
        {"crashed, service reachable", true, true, false, true, false, -1},
        {"crashed, service unreachable: wait for it", true, false, false, false, true, 2},
        // LAN-only use has no service to wait for.
        {"crashed, LAN only, service unreachable", true, false, true, true, false, -1},
    };
    for (const auto& c : cases) {
        auto a = ctl::ActionsAfterServerEnd(c.running, c.reachable, c.lanOnly);
        EXPECT_EQ(a.startServer, c.restart) << c.what;
        EXPECT_EQ(a.stopSequence, c.stop) << c.what;
        EXPECT_EQ(a.setMode, c.mode) << c.what;
        EXPECT_FALSE(a.clearRunning) << c.what;
    }
    // A start is refused only when both flags are false.
    EXPECT_FALSE(ctl::StartAllowed(false, false));
    EXPECT_TRUE(ctl::StartAllowed(false, true));
    EXPECT_TRUE(ctl::StartAllowed(true, false));
}

// A network a test changes by hand.
class FakeWatch : public os::NetworkWatch {
public:
    // All fields are guarded by m. changes counts state changes made by the test, seen counts
    // those wait() has reported, woken is set by wake(), and opened counts watches handed out.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        os::NetSnapshot state;
        int changes = 0, seen = 0;
        bool woken = false;
        int opened = 0;
    };
    explicit FakeWatch(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    os::NetSnapshot current() override {
        std::lock_guard<std::mutex> l(s_->m);
        return s_->state;
    }
    // The timeout is ignored: this blocks until wake() or an unreported change arrives, and wake
    // takes priority. Several changes made before it runs are reported as one kChanged.
    Wait wait(std::chrono::milliseconds) override {
        std::unique_lock<std::mutex> l(s_->m);
        s_->cv.wait(l, [&] { return s_->woken || s_->changes != s_->seen; });
        if (s_->woken) {
            s_->woken = false;
            return Wait::kWoken;
        }
        s_->seen = s_->changes;
        return Wait::kChanged;
    }
    void wake() override {
        std::lock_guard<std::mutex> l(s_->m);
        s_->woken = true;
        s_->cv.notify_all();
    }

private:
    // Shared ownership lets the test keep changing the state that every opened watch reads.
    std::shared_ptr<Shared> s_;
};

// Codes posted to the controller, waited for with a deadline.
struct Posted {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> codes;
    void post(int code) {
        std::lock_guard<std::mutex> l(m);
        codes.push_back(code);
        cv.notify_all();
    }
    // This gives false if n codes have not arrived within 10 s.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 10s, [&] { return codes.size() >= n; });
    }
    std::vector<int> get() {
        std::lock_guard<std::mutex> l(m);
        return codes;
    }
};

TEST(NetworkCenter, WatchesSwitchesAndGoesOnAfterARestart) {
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    auto net = std::make_shared<FakeWatch::Shared>();
    net->state = on("192.0.2.10");
    // The fake clock, in seconds, is atomic because the center's thread reads it through deps.now.
    std::atomic<int64_t> clock{0};
    Posted posted;
    ctl::CNetworkCenter::Deps deps;
    deps.log = &log;
    deps.post = [&](int code) { posted.post(code); };
    // The counter lets the test prove that restarts reuse the one watch rather than reopening it.
    deps.openWatch = [net] {
        std::lock_guard<std::mutex> l(net->m);
        ++net->opened;
        return std::make_unique<FakeWatch>(net);
    };
    deps.now = [&] { return SteadyTime(std::chrono::seconds(clock.load())); };
    ctl::CNetworkCenter center(deps);

    // Each change is taken in before the next: the test waits for one more
    // of its log line.
    auto occurrences = [&](const std::string& line) {
        std::string text = slurp(dir + "/Brenla.log");
        size_t n = 0;
        // Searching again from at + 1 counts every occurrence of the line in the log.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    // The clock is set first so the center stamps the change at the given time. The change is
    // published under the lock and counted, and then the log is polled for up to 10 s for one more
    // copy of the expected line.
    auto change = [&](int at, os::NetSnapshot s, const std::string& line) {
        size_t before = occurrences(line);
        clock = at;
        {
            std::lock_guard<std::mutex> l(net->m);
            net->state = std::move(s);
            ++net->changes;
            net->cv.notify_all();
        }
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (occurrences(line) > before) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    center.SetMode(ctl::CNetworkCenter::kWatchSwitch);
    EXPECT_EQ(center.mode(), 1);
    // Waiting for the first connected line makes sure the watch took its starting snapshot before
    // the loss below.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !occurrences("Network: connected, host address 192.0.2.10.") && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(change(10, off, "Network: not connected."));
    // A 290 s loss with a new address is expected to log a restart and post one code; the 20 s
    // loss later is logged without one.
    ASSERT_TRUE(change(300, on("192.0.2.20"), "host address 192.0.2.20 (was 192.0.2.10) after 290 s offline: restart"));
    ASSERT_TRUE(posted.waitFor(1));
    // The same watch sees the next loss and change.
    ASSERT_TRUE(change(400, off, "Network: not connected."));
    ASSERT_TRUE(change(420, on("192.0.2.30"), "host address 192.0.2.30 (was 192.0.2.20) after 20 s offline."));
    ASSERT_TRUE(change(430, off, "Network: not connected."));
    ASSERT_TRUE(change(700, on("192.0.2.40"), "host address 192.0.2.40 (was 192.0.2.30) after 270 s offline: restart"));
    ASSERT_TRUE(posted.waitFor(2));
    EXPECT_EQ(posted.get(), (std::vector<int>{int(ctl::NetCode::kRestart), int(ctl::NetCode::kRestart)}));
    // Two restarts were posted, yet only one watch was ever opened.
    EXPECT_EQ(net->opened, 1);

    // Mode 0 ends the watch: later changes post nothing.
    center.SetMode(ctl::CNetworkCenter::kOff);
    {
        std::lock_guard<std::mutex> l(net->m);
        clock = 2000;
        // After mode 0 this change would have been a restart, so the post count staying at two
        // shows that the watch has ended.
        net->state = on("192.0.2.99");  // after the loss at 430: would restart
        ++net->changes;
        net->cv.notify_all();
    }
    log.Close();
    std::string text = slurp(dir + "/Brenla.log");
    EXPECT_NE(text.find("[Normal]----- Begin to Check network switch event. -----"), std::string::npos);
    EXPECT_EQ(posted.get().size(), 2u);
}

// In the first block the service answers at once and kStartAgain is posted. In the second the
// service is silent, so the wait sleeps. In the third, LAN-only use posts without asking the
// service.
TEST(NetworkCenter, ConnectivityWaitStartsTheServerOrStopsWhenTold) {
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    Posted posted;
    std::atomic<bool> reachable{true};
    std::atomic<int> asked{0};
    ctl::CNetworkCenter::Deps deps;
    deps.log = &log;
    deps.post = [&](int code) { posted.post(code); };
    deps.connected = [] { return true; };
    deps.reachable = [&] {
        ++asked;
        return reachable.load();
    };
    {
        // The center goes out of scope at the end of each block, which ends its thread before the
        // next block.
        ctl::CNetworkCenter center(deps);
        center.SetMode(ctl::CNetworkCenter::kWaitConnectivity);
        ASSERT_TRUE(posted.waitFor(1));
        EXPECT_EQ(posted.get(), std::vector<int>{int(ctl::NetCode::kStartAgain)});
    }
    // The service silent: the wait sleeps 5 s and more; mode 0 ends it at once
    // and it posts nothing.
    reachable = false;
    asked = 0;
    auto began = std::chrono::steady_clock::now();
    {
        ctl::CNetworkCenter center(deps);
        center.SetMode(ctl::CNetworkCenter::kWaitConnectivity);
        // Once the service has been asked, the wait is past its first check and heading into a
        // sleep of at least 5 s.
        for (auto end = began + 10s; asked == 0 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(2ms);
        center.SetMode(ctl::CNetworkCenter::kOff);
    }
    // Finishing in under 4 s, although the first backoff is at least 5 s, shows that mode 0 cut
    // the sleep short.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_EQ(posted.get().size(), 1u);
    // LAN-only use does not wait for the service.
    deps.lanOnly = true;
    {
        ctl::CNetworkCenter center(deps);
        center.SetMode(ctl::CNetworkCenter::kWaitConnectivity);
        ASSERT_TRUE(posted.waitFor(2));
    }
    log.Close();
    EXPECT_NE(slurp(dir + "/Brenla.log").find("[Normal]Need start service. CNetworkCenter::CheckNetworkProc:"),
              std::string::npos);
}

TEST(NetworkCenter, NoNetlinkLeavesTheRestRunning) {
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    ctl::CNetworkCenter::Deps deps;
    deps.log = &log;
    // The watch factory returns null, as if netlink could not be opened.
    deps.openWatch = [] { return std::unique_ptr<os::NetworkWatch>(); };
    ctl::CNetworkCenter center(deps);
    center.SetMode(ctl::CNetworkCenter::kWatchSwitch);
    // The mode is still recorded as the watch mode even though no watch could start, and only the
    // error line tells of it.
    EXPECT_EQ(center.mode(), 1);
    log.Close();
    EXPECT_NE(slurp(dir + "/Brenla.log").find("[Error]The network switch watch cannot start"), std::string::npos);
}

}  // namespace
