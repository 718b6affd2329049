// The rules of the server's life: what an end of the server leads to, the
// pace of crash restarts, "-delay N", the show directive, the autostart
// entry, certificate modes, and ending a server left from an earlier run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "autostart.h"
#include "lifecycle_rules.h"
#include "logger.h"
#include "process.h"
#include "process_watch.h"
#include "scratch.h"
#include "stale_server.h"

namespace fs = std::filesystem;
using namespace ctl;
using std::chrono::seconds;

TEST(Lifecycle, AnEndOfTheServerLeadsToStopRestartOrTheWaitForTheNetwork) {
    // In the listed cases, an end while not meant to run stops. A running server restarts unless
    // the service is unreachable and use is not LAN only, and in that case it waits for the
    // network.
    struct Case {
        bool running, reachable, lanOnly;
        EndAction want;
    } cases[] = {
        {false, true, false, EndAction::kStop},  // meant to end: never restarted
        {false, false, false, EndAction::kStop},
        {false, true, true, EndAction::kStop},
        {true, true, false, EndAction::kRestart},
        {true, false, false, EndAction::kWaitForNetwork},
        {true, false, true, EndAction::kRestart},  // LAN-only use does not wait for the account service
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionOnServerEnd(c.running, c.reachable, c.lanOnly), c.want)
            << c.running << c.reachable << c.lanOnly;
}

TEST(Lifecycle, ACrashSoonAfterTheStartWaitsLongerEachTimeAndAStableRunResetsThat) {
    // OnCrash takes the start time and the crash time of a run and returns how long to wait before
    // the next start.
    CrashPacer pacer;
    auto t0 = CrashPacer::Clock::time_point{} + std::chrono::hours(1);
    // Started at t, crashed 2 s later, restarted at once or after the wait.
    auto t = t0;
    std::vector<long long> waits;
    // Each run lasts 2 s, so every crash counts as quick. The waits go 0, then 5 s doubling up to
    // 160 s, and are then capped at 300 s, since 160 doubled would be 320.
    for (int i = 0; i < 9; ++i) {
        auto w = pacer.OnCrash(t, t + seconds(2));
        waits.push_back(w.count());
        // The next run starts once the wait is over, so its start is the crash time plus the
        // returned wait.
        t += seconds(2) + w;
    }
    EXPECT_EQ(waits, (std::vector<long long>{0, 5, 10, 20, 40, 80, 160, 300, 300}));
    // A run of a minute or more: the next crash restarts at once again.
    EXPECT_EQ(pacer.OnCrash(t, t + seconds(60)).count(), 0);
    EXPECT_EQ(pacer.OnCrash(t, t + seconds(2)).count(), 5) << "the quick crashes count from the stable run on";
}

TEST(Lifecycle, DelayIsReadWhereverItStands) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int minutes;
        std::vector<std::string> rest;
    } cases[] = {
        {{"-delay", "2"}, true, 2, {}},
        {{"--headless", "-delay", "5"}, true, 5, {"--headless"}},
        {{"-delay", "0", "--headless"}, true, 0, {"--headless"}},
        {{"--headless"}, true, 0, {"--headless"}},
        {{"-delay"}, false, 0, {"-delay"}},
        {{"-delay", "x"}, false, 0, {"-delay", "x"}},
        {{"-delay", "-3"}, false, 0, {"-delay", "-3"}},
        {{"-delay", "99999999999"}, false, 0, {"-delay", "99999999999"}},
        {{"-delay", "1441"}, false, 0, {"-delay", "1441"}},
    };
    // Cases are copied because TakeDelayOption removes -delay and its number from the vector in
    // place. A bad option leaves the arguments untouched and fills why. Since 1441 is refused, the
    // accepted range ends below it, and the eleven-digit value does not fit an int.
    for (auto c : cases) {
        // Starting at -1 shows that the function writes minutes: 0 when the option is absent or
        // bad.
        int minutes = -1;
        std::string why;
        EXPECT_EQ(TakeDelayOption(&c.args, &minutes, &why), c.ok) << why;
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_EQ(c.args, c.rest);
        EXPECT_EQ(why.empty(), c.ok);
    }
}

TEST(Lifecycle, ShowDirectiveFirstLineCounts) {
    std::string dir = scratchFolder();
    struct Case {
        std::string cnf;
        bool visible;
        int debug;
    } cases[] = {
        {"", false, -1},
        {"httpPort 0\n#show 1\n", true, 0},
        {"#show 2\r\n", false, 1},
        {"#show 3\n#show 1\n", true, 1},
        {"#show 4\n #show 1\n#show 12\n", false, -1},
    };
    // Per the table, 1 is visible with debug 0, 2 is hidden with debug 1, and 3 is visible with
    // debug 1. The first directive line decides. In the last case no line gives a recognised
    // directive: 4 and 12 are not accepted, and a leading blank hides the middle line.
    for (const auto& c : cases) {
        spill(dir + "/vx.cnf", c.cnf);
        ShowDirective d = ReadShowDirective(dir + "/vx.cnf");
        EXPECT_EQ(d.visible, c.visible) << c.cnf;
        EXPECT_EQ(d.debug, c.debug) << c.cnf;
    }
    // A missing file reads as no directive, so the server is not shown.
    EXPECT_FALSE(ReadShowDirective(dir + "/none").visible);
}

TEST(Autostart, ExecQuotesAPathThatTheLineWouldSplitOrExpand) {
    EXPECT_EQ(ExecArgument("/usr/bin/Brenla"), "/usr/bin/Brenla");
    // A blank would split the Exec line, so the path is quoted.
    EXPECT_EQ(ExecArgument("/home/a b/Brenla"), "\"/home/a b/Brenla\"");
    // Inside quotes '"', '`', '$' and '\' get a backslash; the entry then
    // doubles every backslash, and '%' is "%%" for the field codes.
    EXPECT_EQ(ExecArgument("/opt/$x/\"q\"/Brenla"), "\"/opt/\\\\$x/\\\\\"q\\\\\"/Brenla\"");
    // A '%' alone needs no quotes but is still doubled.
    EXPECT_EQ(ExecArgument("/opt/100%/Brenla"), "/opt/100%%/Brenla");
    // A line break cannot be written in the entry line, so no Exec value is given at all.
    EXPECT_EQ(ExecArgument("/opt/a\nb/Brenla"), "");
    // The entry starts the program with a two-minute delay, the same option that TakeDelayOption
    // reads.
    EXPECT_NE(AutostartEntry("/home/a b/Brenla").find("\nExec=\"/home/a b/Brenla\" -delay 2\n"), std::string::npos);
}

TEST(Autostart, OnWritesTheEntryAndOffRemovesIt) {
    std::string dir = scratchFolder();
    // XDG_CONFIG_HOME moves the autostart folder into the scratch folder, so the user's own
    // entries are not touched. It is unset at the end, so later tests see the default.
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    std::string program = dir + "/with space/Brenla";
    fs::create_directories(dir + "/with space");
    EXPECT_FALSE(SetAutostart(true, program, nullptr)) << "no entry for a program that is not there";
    EXPECT_FALSE(fs::exists(AutostartPath()));
    spill(program, "");
    ASSERT_TRUE(SetAutostart(true, program, nullptr));
    EXPECT_EQ(AutostartPath(), dir + "/config/autostart/Brenla.desktop");
    // The file holds exactly the text AutostartEntry gives for the same path.
    EXPECT_EQ(slurp(AutostartPath()), AutostartEntry(program));
    EXPECT_TRUE(SetAutostart(false, program, nullptr));
    EXPECT_FALSE(fs::exists(AutostartPath()));
    EXPECT_TRUE(SetAutostart(false, program, nullptr)) << "off twice is still off";
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Lifecycle, CertificateKeyIsTheOwnersAlone) {
    std::string dir = scratchFolder();
    spill(dir + "/u.key.pem", "k");
    spill(dir + "/u.cert.pem", "c");
    // The key starts with every bit set and the certificate with owner read only. This shows that
    // SetCertificateModes both removes and adds bits to reach 0600 and 0644.
    fs::permissions(dir + "/u.key.pem", fs::perms::all);
    fs::permissions(dir + "/u.cert.pem", fs::perms::owner_read);
    SetCertificateModes(dir);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/u.key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir + "/u.cert.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Copies of /bin/sleep named as the server stand in for a server left
// behind: the ones under the server's path in its working folder are ended,
// also after the file was deleted; another program, or the server of
// another working folder, is left alone.
TEST(StaleServer, EndsThisUsersProcessesOfTheServerFileInItsFolderOnly) {
    std::string dir = scratchFolder();
    std::string program = dir + "/BrenlaStreamer", other = dir + "/other", work = dir + "/server";
    fs::copy_file("/bin/sleep", program);
    fs::copy_file("/bin/sleep", other);
    fs::create_directories(work);
    os::RunOptions o;
    o.output = os::Output::kDiscard;
    o.workDir = work;
    // a and b run the program in the working folder, and keep runs a different file there.
    os::Process a = os::Process::start({program, "300"}, o);
    os::Process b = os::Process::start({program, "300"}, o);
    os::Process keep = os::Process::start({other, "300"}, o);
    // elsewhere is the same file started in another folder, so only the folder tells it apart from
    // a and b.
    o.workDir = dir;
    os::Process elsewhere = os::Process::start({program, "300"}, o);
    ASSERT_TRUE(a.running() && b.running() && keep.running() && elsewhere.running());
    // The same file under another name is another program.
    for (int i = 0; i < 100 && os::processesRunning(program, ::getuid()).size() < 3; ++i) usleep(20000);
    EXPECT_EQ(os::processesRunning(program, ::getuid()).size(), 3u);
    // Passing the folder narrows the count to the two copies started in work.
    EXPECT_EQ(os::processesRunning(program, ::getuid(), work).size(), 2u);
    EXPECT_TRUE(os::processesRunning(program, ::getuid() + 1).empty()) << "another user's are never counted";
    fs::remove(program);  // replaced by an update meanwhile: "<path> (deleted)"

    CLogger log(dir + "/logs");
    // The copies end on SIGTERM, so within the 3 s grace no kill is expected.
    EXPECT_TRUE(KillStaleServer(program, work, &log, std::chrono::milliseconds(3000)));
    os::ProcessResult r;
    EXPECT_TRUE(a.wait(std::chrono::seconds(5), nullptr, &r));
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(b.wait(std::chrono::seconds(5), nullptr, &r));
    EXPECT_FALSE(keep.wait(std::chrono::milliseconds(100), nullptr, &r)) << "another program was ended";
    EXPECT_FALSE(elsewhere.wait(std::chrono::milliseconds(100), nullptr, &r)) << "another folder's server was ended";
    // An empty program path returns true as well.
    EXPECT_TRUE(KillStaleServer("", work, &log));
    EXPECT_TRUE(KillStaleServer(program, work, &log)) << "none left: nothing to do";
}

TEST(StaleServer, OneThatIgnoresTheRequestIsKilledAfterTheGrace) {
    std::string dir = scratchFolder();
    std::string program = dir + "/BrenlaStreamer";
    // The shell ignores TERM and writes the ready file only after the trap is set, so the request
    // arrives when it can already be ignored.
    fs::copy_file("/bin/sh", program);
    os::RunOptions o;
    o.output = os::Output::kDiscard;
    o.workDir = dir;
    os::Process p = os::Process::start({program, "-c", "trap '' TERM; echo > " + dir + "/ready; while :; do sleep 1; done"}, o);
    // Waits up to 5 s, 250 times 20 ms, for the ready file.
    for (int i = 0; i < 250 && !fs::exists(dir + "/ready"); ++i) usleep(20000);
    CLogger log(dir + "/logs");
    auto t0 = std::chrono::steady_clock::now();
    // With a 300 ms grace the call returns no sooner than the grace. It then kills, and the log
    // records that.
    EXPECT_TRUE(KillStaleServer(program, dir, &log, std::chrono::milliseconds(300)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    os::ProcessResult r;
    EXPECT_TRUE(p.wait(std::chrono::seconds(5), nullptr, &r));
    EXPECT_EQ(r.signal, SIGKILL);
    log.Close();
    EXPECT_NE(slurp(dir + "/logs/Brenla.log").find("did not end within 300 ms: killed"), std::string::npos);
}
