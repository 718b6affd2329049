// The network and power watch and the update check inside the real Brenla
// (--headless, LAN-only, the built BrenlaStreamer on a port it picks):
// a network namespace of its own with a veth pair (root only; nothing is
// sent), fake_logind on a private bus, cloudd as the download host.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "cloud_service.h"
#include "private_bus.h"
#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Brenla in the scratch folders of a ServerUnderTest (vx.cnf: httpPort 0).
class Brenla {
public:
    // Each Brenla gets its own ServerUnderTest scratch folder, and the data home is prepared
    // before any run. config.json is written with makeComputerLocallyDiscoverable set to true, so
    // every start reads that setting from the first run on.
    explicit Brenla(const std::string& name) : s_(name) {
        fs::create_directories(home() + "/Brenla");
        writeFile(home() + "/Brenla/config.json", R"({"makeComputerLocallyDiscoverable": true})");
    }
    // The destructor acts only if the headless run is still alive. It asks that run to quit
    // through a second short-lived invocation with "--ctl quit", waits up to 30 s, and kills the
    // process only if it has not ended by then. s_ is declared first, so it is destroyed last, and
    // the scratch folders outlive the process.
    ~Brenla() {
        if (proc_.running()) {
            run({"--ctl", "quit"});
            os::ProcessResult r;
            if (!proc_.wait(30s, nullptr, &r)) proc_.kill();
        }
    }
    // options() points XDG_DATA_HOME here, so the app's config, log and logs folder all live under
    // home()/Brenla.
    std::string home() const { return s_.workDir() + "/datahome"; }
    std::string log() const { return readFile(home() + "/Brenla/logs/Brenla.log"); }
    std::string logsFolder() const { return home() + "/Brenla/logs"; }

    // Output goes to brenla.out in the work folder. The environment is built from the two XDG
    // variables followed by whatever setEnv gave, in that order.
    os::RunOptions options() const {
        os::RunOptions o;
        o.output = os::Output::kToFile;
        o.outputFile = s_.workDir() + "/brenla.out";
        o.env = {"XDG_DATA_HOME=" + home(), "XDG_CONFIG_HOME=" + s_.workDir() + "/config"};
        for (const auto& e : env_) o.env.push_back(e);
        return o;
    }
    // The command line is the built binary, then "--work-dir <scratch>", then the extra arguments.
    // For example, start({"--offline-restart-after", "2"}) yields Brenla --work-dir <dir>
    // --headless --offline-restart-after 2.
    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a{std::string(BRENLA_BIN_DIR) + "/Brenla", "--work-dir", s_.workDir()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // setEnv replaces the extra variables rather than appending to them. It takes effect only for
    // starts and runs made after the call.
    void setEnv(std::vector<std::string> env) { env_ = std::move(env); }
    // "--headless" is always put in front of the caller's arguments. The result reports only
    // whether the process was alive right after the launch, not whether its server came up; tests
    // wait for that separately through the log.
    bool start(std::vector<std::string> extra) {
        extra.insert(extra.begin(), "--headless");
        proc_ = os::Process::start(argv(extra), options());
        return proc_.running();
    }
    // run() makes a second, short-lived invocation that shares the work folder and environment. It
    // is used for "--ctl" commands to the running instance and for "--check-update". Its output is
    // captured instead of filed, and it is limited to 60 s. It returns the exit code and the
    // captured text.
    std::pair<int, std::string> run(std::vector<std::string> extra) {
        auto o = options();
        o.output = os::Output::kCapture;
        o.timeLimit = 60s;
        auto r = os::runProcess(argv(extra), o);
        return {r.exitCode, r.output};
    }
    // count() rereads the whole log file on every call. The search restarts one character past
    // each hit, so overlapping matches are counted, for example "aa" in "aaa" counts 2.
    size_t count(const std::string& text) const {
        std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    // Waits until the log holds `text` at least n times.
    bool waitLog(const std::string& text, size_t n = 1, std::chrono::seconds limit = 60s) {
        // The log is polled every 50 ms. Because counts cover the whole log, n must include
        // earlier occurrences: the second "start vx success." needs n = 2. The check after the
        // loop catches a line written during the last sleep.
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (count(text) >= n) return true;
            std::this_thread::sleep_for(50ms);
        }
        return count(text) >= n;
    }

private:
    ServerUnderTest s_;
    os::Process proc_;
    std::vector<std::string> env_;
};

// The arguments are split on single spaces, so no argument may contain a space. The result is only
// whether ip exited successfully.
bool ip(const std::string& args) {
    std::vector<std::string> argv = {"ip"};
    for (const auto& a : os::splitArgs(args, ' ')) argv.push_back(a);
    return os::runProcess(argv).ok();
}

TEST(WatchApp, ANewAddressAfterALongOutageRestartsTheServerAShortOneDoesNot) {
    std::string skip;
    // unshare(CLONE_NEWNET) moves only the calling thread into the new namespace, so all of the
    // work happens on this thread and the test's main thread is left untouched. skip is written
    // only here and read only after join.
    std::thread t([&] {
        // The namespace is this thread's and that of what it starts.
        if (::unshare(CLONE_NEWNET) != 0) {
            // Without the privilege to unshare, the reason is kept so the test can be skipped
            // after the join rather than failed.
            skip = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (!ip("link set lo up") || !ip("link add bw0 type veth peer name bw1") ||
            !ip("addr add 192.0.2.10/24 dev bw0") || !ip("link set bw1 up") || !ip("link set bw0 up") ||
            !ip("route add default via 192.0.2.1 dev bw0")) {
            skip = "ip could not make the veth pair";
            return;
        }
        // The app is built on this thread, so the process it starts inherits the private namespace
        // and sees only bw0's addresses.
        Brenla app("watch_netns");
        // 2 is the outage length in seconds that separates the short case below from the long one.
        ASSERT_TRUE(app.start({"--offline-restart-after", "2"}));
        ASSERT_TRUE(app.waitLog("start vx success.")) << app.log();
        ASSERT_TRUE(app.waitLog("Network: connected, host address 192.0.2.10.")) << app.log();

        // A short outage, then a new address: the server runs on.
        ip("route del default");
        // The test waits for the watch to report the loss before changing the address, so that the
        // change falls inside a measured outage.
        ASSERT_TRUE(app.waitLog("Network: not connected.")) << app.log();
        // The address is swapped while the route is gone, and the route is re-added last, which
        // ends the outage.
        ip("addr del 192.0.2.10/24 dev bw0");
        ip("addr add 192.0.2.20/24 dev bw0");
        ip("route add default via 192.0.2.1 dev bw0");
        // Only the fixed start of the line is matched. The outage duration that follows "after"
        // varies from run to run.
        ASSERT_TRUE(app.waitLog("Network: host address 192.0.2.20 (was 192.0.2.10) after")) << app.log();
        // This outage lasted only as long as the few ip calls, well under 2 s, so no restart may
        // have been logged.
        EXPECT_EQ(app.count(": restart the service"), 0u) << app.log();

        // Longer than 2 s without a connection (the outage is the test), then
        // a new address: stopped and started again.
        ip("route del default");
        // n is 2 because the first "not connected" line from the short outage is still in the log.
        ASSERT_TRUE(app.waitLog("Network: not connected.", 2)) << app.log();
        // Sleeping 3 s makes the outage outlast the 2 s limit before the new address appears.
        std::this_thread::sleep_for(3s);
        ip("addr del 192.0.2.20/24 dev bw0");
        ip("addr add 192.0.2.30/24 dev bw0");
        ip("route add default via 192.0.2.1 dev bw0");
        ASSERT_TRUE(app.waitLog("Network: host address 192.0.2.30 (was 192.0.2.20) after")) << app.log();
        // The count is exactly 1 because the short outage must still have added none.
        EXPECT_EQ(app.count(": restart the service"), 1u) << app.log();
        // The second "start vx success." comes from the restarted server.
        EXPECT_TRUE(app.waitLog("start vx success.", 2)) << app.log();
        // The watch of the new run sees the new address.
        EXPECT_TRUE(app.waitLog("Network: connected, host address 192.0.2.30.")) << app.log();
    });
    // GTEST_SKIP must run in the test body itself, so it comes only after the worker thread has
    // ended.
    t.join();
    if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST(WatchApp, SleepIsHeldOffWhileTheServerRunsAndAResumeRestartsIt) {
    PrivateLogind bus;
    // When the fake logind or its private bus cannot be started, the test is skipped with the
    // reason bus.why() gives.
    if (!bus.start(FAKE_LOGIND_PROGRAM)) GTEST_SKIP() << bus.why();
    Brenla app("watch_logind");
    // The app's system-bus connection is pointed at the private bus, so every logind call it makes
    // reaches fake_logind.
    app.setEnv({"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(app.start({}));
    ASSERT_TRUE(app.waitLog("start vx success.")) << app.log();
    ASSERT_TRUE(app.waitLog("Holding the sleep inhibitor lock.")) << app.log();
    // The fake's "list" reply shows one inhibitor: what "sleep", mode "block", who "Brenla".
    EXPECT_EQ(bus.command("list"), "inhibitors: sleep/block/Brenla");

    // The fake announces an imminent sleep and then a resume. The resume must bring the server
    // back, which is what the second "start vx success." (n = 2) checks.
    EXPECT_EQ(bus.command("sleep true"), "sent");
    EXPECT_TRUE(app.waitLog("----- The system will be suspend. -----")) << app.log();
    EXPECT_EQ(bus.command("sleep false"), "sent");
    EXPECT_TRUE(app.waitLog("The system resumed: the service starts again.")) << app.log();
    EXPECT_TRUE(app.waitLog("start vx success.", 2)) << app.log();

    // The stop goes through a second invocation with "--ctl stop". Exit code 0 means the running
    // instance accepted the command.
    auto stop = app.run({"--ctl", "stop"});
    EXPECT_EQ(stop.first, 0) << stop.second;
    EXPECT_TRUE(app.waitLog("Released the sleep inhibitor lock.")) << app.log();
    // The release can reach the bus after the log line is written, so the inhibitor list is polled
    // for up to 10 s until it is empty.
    bool none = false;
    for (auto end = std::chrono::steady_clock::now() + 10s; !none && std::chrono::steady_clock::now() < end;) {
        none = bus.command("list") == "inhibitors:";
        if (!none) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(none) << app.log();
}

TEST(WatchApp, CheckUpdateOffersANewerVersionOnly) {
    CloudService host("watch_update", CloudService::Cert::Good);
    ASSERT_TRUE(host.start());
    Brenla app("watch_update");
    // The offered package lives on the same HTTPS host that serves update.json, so the "newer" and
    // "older" cases differ only in their version.
    const std::string deb = "Brenla_9.0.0.0_installer.deb", url = host.base() + "/dl/" + deb;
    // Each case gives the update.json to serve, the expected exit code (0 only when an update is
    // offered), a piece of the printed output, and a piece of the log.
    struct Case {
        const char* what;
        std::string json;
        int code;
        const char* out;
        const char* logged;
    } cases[] = {
        {"newer", R"({"version":"9.0.0.0","filename":")" + deb + R"(","url":")" + url + R"(","filesize":10})", 0,
         "offer 9.0.0.0\n", "Update...[CHomeServerControlDlg::OnInformUpdateMessage] 9.0.0.0"},
        {"older", R"({"version":"0.9.0.0","filename":")" + deb + R"(","url":")" + url + R"(","filesize":10})", 1,
         "no offer\n", "update.json: version 0.9.0.0"},
        {"plain HTTP", R"({"version":"9.0.0.0","filename":")" + deb + R"(","url":"http://127.0.0.1/x.deb","filesize":10})",
         1, "no offer\n", "[Error]update.json is refused: url is not HTTPS"},
        {"not JSON", "{\"version\": 9", 1, "no offer\n", "[Error]update.json is refused: not a JSON object"},
    };
    // update-pcapp.json is rewritten before each run. The same app and log serve every case, so
    // each logged text must be distinct from the lines that earlier cases left behind.
    for (const auto& c : cases) {
        writeFile(host.dir() + "/update-pcapp.json", c.json);
        // The host's CA file is passed so the HTTPS fetch is proven against the certificate made
        // for this test. The plain-HTTP case is refused by its url field, not by the fetch.
        auto r = app.run({"--check-update", "--update-base", host.base(), "--ca-file", host.caFile()});
        EXPECT_EQ(r.first, c.code) << c.what << ": " << r.second;
        EXPECT_NE(r.second.find(c.out), std::string::npos) << c.what << ": " << r.second;
        EXPECT_NE(app.log().find(c.logged), std::string::npos) << c.what << "\n" << app.log();
    }
}

}  // namespace
