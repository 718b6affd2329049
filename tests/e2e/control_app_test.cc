// The control application on the real programs: Brenla --headless (and the
// window, offscreen) runs the built BrenlaStreamer in a scratch data home,
// LAN-only, with the server on a port it picks. Every wait polls for its
// condition with a deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "brenla_app.h"
#include "cloud_service.h"
#include "process.h"
#include "server_harness.h"
#include "xvfb.h"

namespace {

// A picture of the window: not one colour (a blank or failed paint).
void expectPicture(const std::string& png, const std::string& log) {
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull()) << log;
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 3u) << "a blank picture";
}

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
    // A start right after a stop, while the server is still ending, is not lost.
    EXPECT_EQ(app.ctl({"stop"}).first, 0);
    EXPECT_EQ(app.ctl({"start"}).first, 0);
    Tst third = app.waitAnswer(again.token);
    EXPECT_NE(third.token, again.token);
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

    // With a window, a refused account starts Brenla again, which opens the
    // set-up wizard on its sign-in page (the user name kept, no digest).
    App app("app_signin_window", R"({"username":"Ann@X.com","password":")" + sha1Hex("wrong") + R"("})");
    fs::copy_file(cloud.dir() + "/u.cert.pem", app.dir() + "/u.cert.pem");
    fs::copy_file(cloud.dir() + "/u.key.pem", app.dir() + "/u.key.pem");
    app.start({"--cloud-base", cloud.base(), "--ca-file", cloud.caFile()}, {"QT_QPA_PLATFORM=offscreen"});
    pid_t again = 0;
    EXPECT_TRUE(app.waitFor([&] { return (again = app.otherInstancePid()) != 0; }, 60s)) << app.log();
    EXPECT_TRUE(app.waitLog("The account was refused: Brenla starts again into the set-up wizard.")) << app.log();
    os::ProcessResult r;
    EXPECT_TRUE(app.proc().wait(30s, nullptr, &r));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(app.waitLog("login UI,select login mode and input user info.", 60s)) << app.log();
    EXPECT_NE(readFile(app.home() + "/Brenla/config.json").find("\"username\" : \"Ann@X.com\""), std::string::npos);
    if (again) {
        ::kill(again, SIGKILL);
        app.waitFor([&] { return app.otherInstancePid() == 0; });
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
    expectPicture(png, app.log());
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

// The same on a real X server (Xvfb, no desktop: no notification area).
TEST(ControlApp, ScreenshotUnderAnXServer) {
    Xvfb x;
    if (!x.start()) GTEST_SKIP() << x.why();
    App app("app_xvfb");
    std::string png = app.dir() + "/window.png";
    // No session bus: no notification area can come from one.
    auto r = app.run({"--screenshot", png}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + app.dir() + "/no-bus"});
    EXPECT_EQ(r.first, 0) << r.second << app.log();
    expectPicture(png, app.log());
    std::string log = app.log();
    EXPECT_NE(log.find("No notification area: hiding minimises, closing ends the program."), std::string::npos) << log;
    EXPECT_NE(log.find("OSInformation:[1024 * 768]"), std::string::npos) << log;
    EXPECT_NE(log.find("----- Brenla end: 0 -----"), std::string::npos) << log;
    EXPECT_EQ(app.serverPid(), 0) << "the server stops with the program";
    EXPECT_TRUE(x.running()) << "the X server outlives its client";
}

// A start-up file that is not one (written before the real server starts,
// which then writes its own): each is logged once and waited past, and the
// server is used once its file is there. A server that ends after writing
// only a bad file: logged, stopped, and Brenla answers on.
TEST(ControlApp, AMalformedStartupFileIsLoggedAndWaitedPast) {
    App app("app_bad_tst");
    // Writes $1 as .tst (by rename, as the server does), then waits until
    // Brenla logged $2 refusals.
    auto writeBad = [](App& a) {
        const std::string tst = a.tstPath(), log = a.home() + "/Brenla/logs/Brenla.log";
        return "bad() {\n  printf \"$1\" > '" + tst + ".tmp' && mv '" + tst + ".tmp' '" + tst +
               "'\n  i=0\n  until [ \"$(grep -c 'cannot be read as one' '" + log +
               "')\" -ge $2 ]; do\n    i=$((i+1)); [ $i -gt 1200 ] && exit 3; sleep 0.05\n  done\n}\n";
    };
    app.useServerScript(writeBad(app) + "bad 'dev 80x 443 9 tok\\n' 1\nbad 'dev 8080 8443\\n' 2\nexec '" +
                        std::string(BRENLA_BIN_DIR) + "/BrenlaStreamer' \"$@\"\n");
    app.start();
    Tst t = app.waitAnswer();
    ASSERT_GT(t.port, 0) << app.log();
    EXPECT_TRUE(app.waitFor([&] { return app.ctl({"status"}).second.rfind("running Brenla: Ready", 0) == 0; }))
        << app.log();
    std::string text = app.log();
    size_t refused = 0;
    for (size_t at = text.find("[Error]The start-up file"); at != std::string::npos;
         at = text.find("[Error]The start-up file", at + 1))
        ++refused;
    EXPECT_EQ(refused, 2u) << text;
    EXPECT_LT(text.find("cannot be read as one"), text.find("start vx success.")) << text;
    EXPECT_EQ(app.ctl({"quit"}).first, 0);
    os::ProcessResult r;
    EXPECT_TRUE(app.proc().wait(30s, nullptr, &r));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(app.serverPid(), 0);

    // Only a bad file, then the server ends.
    App ends("app_bad_tst_end");
    ends.useServerScript(writeBad(ends) + "bad '\\377\\0garbage' 1\nexit 0\n");
    ends.start();
    EXPECT_TRUE(ends.waitLog("BrenlaStreamer ended before it wrote its start-up file.")) << ends.log();
    EXPECT_TRUE(ends.waitFor([&] { return ends.ctl({"status"}).second.rfind("stopped", 0) == 0; })) << ends.log();
    EXPECT_NE(ends.log().find("[Error]The start-up file"), std::string::npos) << ends.log();
    EXPECT_TRUE(ends.proc().running());
}
