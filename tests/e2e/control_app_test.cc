// The control application on the real programs: Brenla --headless (and the
// window, offscreen) runs the built BrenlaStreamer in a scratch data home,
// LAN-only, with the server on a port it picks. Every wait polls for its
// condition with a deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "cloud_service.h"
#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct Tst {
    int port = 0;
    std::string token;
};

// Brenla with the scratch folders of a ServerUnderTest (its vx.cnf: httpPort 0).
class App {
public:
    explicit App(const std::string& name, const std::string& settings = R"({"makeComputerLocallyDiscoverable": true})")
        : s_(name) {
        fs::create_directories(home() + "/Brenla");
        writeFile(home() + "/Brenla/config.json", settings);
    }
    ~App() {
        if (proc_.running()) {
            ctl({"quit"});
            os::ProcessResult r;
            if (!proc_.wait(30s, nullptr, &r)) proc_.kill();
        }
        // Nothing of this test may outlive it.
        if (pid_t p = serverPid()) ::kill(p, SIGKILL);
    }

    std::string home() const { return s_.workDir() + "/datahome"; }
    std::string tstPath() const { return s_.tstPath(); }
    std::string log() const { return readFile(home() + "/Brenla/logs/Brenla.log"); }
    const std::string& dir() const { return s_.workDir(); }

    os::RunOptions options(std::vector<std::string> env = {}) const {
        os::RunOptions o;
        o.output = os::Output::kToFile;
        o.outputFile = dir() + "/brenla." + std::to_string(++runs_) + ".out";
        o.env = {"XDG_DATA_HOME=" + home(), "XDG_CONFIG_HOME=" + dir() + "/config",
                 "BRENLA_FFMPEG_CONTROL_PREFIX=/brenla_e2e_app_" + std::to_string(::getpid()) + "_" +
                     fs::path(dir()).filename().string() + "_ffmpegControlObject"};
        for (auto& e : env) o.env.push_back(e);
        return o;
    }
    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a{std::string(BRENLA_BIN_DIR) + "/Brenla", "--work-dir", dir()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    void start(std::vector<std::string> extra = {"--headless"}, std::vector<std::string> env = {}) {
        proc_ = os::Process::start(argv(extra), options(env));
        ASSERT_TRUE(proc_.running());
    }
    // Runs Brenla to its end: exit code and output.
    std::pair<int, std::string> run(std::vector<std::string> extra, std::vector<std::string> env = {}) {
        auto o = options(env);
        o.output = os::Output::kCapture;
        o.timeLimit = 60s;
        auto r = os::runProcess(argv(extra), o);
        return {r.exitCode, r.output};
    }
    std::pair<int, std::string> ctl(std::vector<std::string> words) {
        words.insert(words.begin(), "--ctl");
        return run(words);
    }

    // The start-up file once it names a server that answers jstat with its
    // token, other than `notToken`; a failure after `limit`.
    Tst waitAnswer(const std::string& notToken = "", std::chrono::seconds limit = 60s) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            std::istringstream in(readFile(tstPath()));
            std::string device;
            Tst t;
            int https = 0, udp = 0;
            if (in >> device >> t.port >> https >> udp >> t.token && t.token != notToken &&
                httpRequest(t.port, "GET", "/jstat", "X-Brenla-Token: " + t.token + "\r\n").status == 200)
                return t;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no server answered within " << limit.count() << " s\n" << log();
        return {};
    }

    // The BrenlaStreamer whose working folder is this test's (others run
    // beside it in parallel tests); 0 when none.
    pid_t serverPid() const {
        std::string exe = std::string(BRENLA_BIN_DIR) + "/BrenlaStreamer";
        for (pid_t p : procs(exe))
            if (fs::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec_) == fs::path(dir())) return p;
        return 0;
    }
    bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (cond()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return cond();
    }
    bool waitLog(const std::string& text, std::chrono::seconds limit = 30s) {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }
    os::Process& proc() { return proc_; }

private:
    static std::vector<pid_t> procs(const std::string& exe) {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string n = e.path().filename();
            if (n.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            auto target = fs::read_symlink(e.path() / "exe", ec);
            if (!ec && (target == exe || target.string() == exe + " (deleted)")) out.push_back(std::stoi(n));
        }
        return out;
    }
    ServerUnderTest s_;
    os::Process proc_;
    mutable int runs_ = 0;
    mutable std::error_code ec_;
};

}  // namespace

TEST(ControlApp, HeadlessRunsTheServerASecondStartForwardsAndStopDoesNotRestart) {
    App app("app_headless");
    app.start();
    Tst first = app.waitAnswer();
    ASSERT_GT(first.port, 0);
    pid_t server = app.serverPid();
    EXPECT_GT(server, 0);
    // The server's output goes to logs/BrenlaStreamer.out, its input is /dev/null.
    EXPECT_TRUE(fs::exists(app.home() + "/Brenla/logs/BrenlaStreamer.out"));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/fd/0"), "/dev/null");

    auto second = app.run({"--headless"});
    EXPECT_EQ(second.first, 0) << second.second;
    EXPECT_TRUE(app.proc().running()) << "the first instance goes on";
    EXPECT_TRUE(app.waitLog("Brenla runs already: show forwarded"));
    // The server answers a moment before the application has taken note.
    std::pair<int, std::string> status;
    EXPECT_TRUE(app.waitFor([&] {
        status = app.ctl({"status"});
        return status.first == 0 && status.second.rfind("running Brenla: Ready", 0) == 0;
    })) << status.second;

    // An unknown word: a usage error, logged; the server as it was.
    auto bad = app.ctl({"explode"});
    EXPECT_EQ(bad.first, 2) << bad.second;
    EXPECT_TRUE(app.waitLog("--ctl explode: not one of start, stop, quit, status"));
    EXPECT_EQ(app.serverPid(), server);

    auto stop = app.ctl({"stop"});
    EXPECT_EQ(stop.first, 0) << stop.second;
    EXPECT_TRUE(app.waitFor([&] { return app.serverPid() == 0; })) << app.log();
    EXPECT_TRUE(app.waitFor([&] { return app.ctl({"status"}).second.rfind("stopped", 0) == 0; })) << app.log();
    std::string log = app.log();
    EXPECT_NE(log.find("user stop vx service."), std::string::npos);
    EXPECT_NE(log.find("Stop vx service success."), std::string::npos);
    EXPECT_EQ(log.find("VX is crashed by somehow."), std::string::npos) << "a wanted stop is no crash";
    EXPECT_EQ(log.find("killed after the wait"), std::string::npos) << "the server ends by itself when asked";
    EXPECT_EQ(app.serverPid(), 0) << "restarted after a stop";

    // Start again through the running instance, then quit: both end.
    EXPECT_EQ(app.ctl({"start"}).first, 0);
    Tst again = app.waitAnswer(first.token);
    EXPECT_NE(again.token, first.token);
    EXPECT_EQ(app.ctl({"quit"}).first, 0);
    os::ProcessResult r;
    EXPECT_TRUE(app.proc().wait(30s, nullptr, &r));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(app.serverPid(), 0);
    EXPECT_EQ(app.ctl({"status"}).first, 1) << "nothing runs any more";
}

TEST(ControlApp, AKilledServerIsStartedAgainWithANewToken) {
    App app("app_crash");
    app.start();
    Tst first = app.waitAnswer();
    pid_t server = app.serverPid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    Tst second = app.waitAnswer(first.token, 15s);
    EXPECT_NE(second.token, "");
    EXPECT_NE(app.serverPid(), server);
    std::string log = app.log();
    EXPECT_NE(log.find("Monitor thread detected vx will be exit."), std::string::npos);
    EXPECT_NE(log.find("VX is crashed by somehow."), std::string::npos);

    // SIGTERM (the session ends): an orderly exit that stops the server.
    ASSERT_EQ(::kill(app.proc().pid(), SIGTERM), 0);
    os::ProcessResult r;
    EXPECT_TRUE(app.proc().wait(30s, nullptr, &r));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(app.serverPid(), 0);
    EXPECT_TRUE(app.waitLog("Asked to end by a signal."));
}

TEST(ControlApp, AServerLeftByAKilledBrenlaIsEndedAtTheNextStart) {
    App app("app_stale");
    app.start();
    Tst first = app.waitAnswer();
    pid_t left = app.serverPid();
    ASSERT_GT(left, 0);
    app.proc().kill();  // Brenla only: the server is in a group of its own and stays
    EXPECT_TRUE(httpRequest(first.port, "GET", "/jstat", "X-Brenla-Token: " + first.token + "\r\n").status == 200);

    app.start();
    Tst second = app.waitAnswer(first.token);
    EXPECT_NE(app.serverPid(), left);
    EXPECT_TRUE(app.waitFor([&] { return !fs::exists("/proc/" + std::to_string(left) + "/exe") ||
                                         fs::read_symlink("/proc/" + std::to_string(left) + "/exe").empty(); }));
    EXPECT_TRUE(app.waitLog("A server from an earlier run is still there (pid " + std::to_string(left) + ")"));
}

// With an account stored: after its server has started Brenla signs in to
// the account service (cloudd) and is ready; a refused password is cleared
// from config.json and the server stops.
TEST(ControlApp, SignsInAfterTheServerStarts) {
    CloudService cloud("app_signin", CloudService::Cert::Good);
    ASSERT_TRUE(cloud.start());
    const std::string digest = sha1Hex("ann@x.comSecretquillmarten");
    writeFile(cloud.dir() + "/accounts.txt", "Ann@X.com\t" + digest + "\t1\tAnn\tLee\t\n");
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "the right password" : "a wrong password");
        App app(right ? "app_signin_ok" : "app_signin_wrong",
                R"({"username":"Ann@X.com","password":")" + (right ? digest : sha1Hex("wrong")) + R"("})");
        // A certificate of its own: an account with one starts the server at once.
        fs::copy_file(cloud.dir() + "/u.cert.pem", app.dir() + "/u.cert.pem");
        fs::copy_file(cloud.dir() + "/u.key.pem", app.dir() + "/u.key.pem");
        fs::remove(cloud.dir() + "/requests.txt");
        app.start({"--headless", "--cloud-base", cloud.base(), "--ca-file", cloud.caFile()});
        if (right) {
            ASSERT_TRUE(app.waitLog("TrayState 4: Brenla: Ready")) << app.log();
            EXPECT_NE(app.log().find("Signed in to the account service"), std::string::npos);
        } else {
            ASSERT_TRUE(app.waitLog("The account was refused: the set-up wizard runs at the next start."))
                << app.log();
            EXPECT_TRUE(app.waitFor([&] { return app.serverPid() == 0; })) << app.log();
            EXPECT_NE(readFile(app.home() + "/Brenla/config.json").find("\"password\" : \"\""), std::string::npos)
                << readFile(app.home() + "/Brenla/config.json");
        }
        std::string requests = readFile(cloud.dir() + "/requests.txt");
        EXPECT_EQ(requests.rfind("/jt\n/ja?i=ann%40x.com&t=", 0), 0u) << requests;
        EXPECT_EQ(app.log().find(digest), std::string::npos);
    }
}

// Without an account and not LAN-only: the server makes its certificate,
// the host name goes into vx.cnf, and the server starts once more with them.
TEST(ControlApp, FirstRunMakesTheCertificateAndRestartsOnce) {
    App app("app_first", "{}");
    app.start();
    ASSERT_TRUE(app.waitLog("TrayState 4: Brenla: Ready")) << app.log();
    app.waitAnswer();
    struct stat st;
    ASSERT_EQ(::stat((app.dir() + "/u.key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((app.dir() + "/u.cert.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_NE(readFile(app.dir() + "/vx.cnf").find("myHostName \"" + std::string(host) + "\""), std::string::npos);
    std::string log = app.log();
    size_t starts = 0;
    for (size_t at = log.find("start vx success."); at != std::string::npos; at = log.find("start vx success.", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << log;
    EXPECT_NE(log.find("Headless: the set-up wizard is skipped."), std::string::npos);
    EXPECT_EQ(log.find("Call jscs over, vx return error."), std::string::npos);
}

TEST(ControlApp, ScreenshotOfTheWindowOnceTheServerRuns) {
    App app("app_shot");
    std::string png = app.dir() + "/window.png";
    auto r = app.run({"--screenshot", png}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.first, 0) << r.second << app.log();
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull()) << app.log();
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 3u) << "a blank picture";
    std::string log = app.log();
    EXPECT_NE(log.find("No notification area: hiding minimises, closing ends the program."), std::string::npos);
    EXPECT_NE(log.find("screenshot written to"), std::string::npos);
    EXPECT_EQ(app.serverPid(), 0) << "the server stops with the program";
}

TEST(ControlApp, AutostartOnAndOff) {
    App app("app_autostart");
    auto on = app.run({"--autostart", "on"});
    EXPECT_EQ(on.first, 0) << on.second;
    std::string entry = readFile(app.dir() + "/config/autostart/Brenla.desktop");
    EXPECT_NE(entry.find("\nExec=" + std::string(BRENLA_BIN_DIR) + "/Brenla -delay 2\n"), std::string::npos) << entry;
    EXPECT_EQ(app.run({"--autostart", "off"}).first, 0);
    EXPECT_FALSE(fs::exists(app.dir() + "/config/autostart/Brenla.desktop"));
    EXPECT_EQ(app.run({"--autostart", "maybe"}).first, 2);
}
