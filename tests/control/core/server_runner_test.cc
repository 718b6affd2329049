// StartServer and StopServer on a stand-in process and stand-in requests:
// the running flag, the start-up file wait and its ends, the data-move wait,
// and the stop that waits, then kills.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "logger.h"
#include "scratch.h"
#include "server_runner.h"

namespace fs = std::filesystem;
using namespace ctl;
using std::chrono::milliseconds;

namespace {

// Records each call as text. Terminate and a stop wait end it only while endsWhenAsked is set, and
// Kill always ends it.
struct FakeProcess : IServerProcess {
    std::vector<std::string> calls;
    std::vector<std::string> argv;
    std::string outFile;
    std::function<void()> onStart;
    std::atomic<bool> ended{false};
    bool endsWhenAsked = true;  // a stop request ends it within the wait
    bool started = false;

    bool Start(const std::vector<std::string>& a, const std::string&, const std::string& out, std::string*) override {
        calls.push_back("start");
        argv = a;
        outFile = out;
        started = true;
        // ended is reset, so a second Start on the same object runs again.
        ended = false;
        // onStart runs inside Start, so a case can write the start-up file or end the process just
        // as the runner begins to wait.
        if (onStart) onStart();
        return true;
    }
    bool Started() const override { return started && !ended; }
    std::shared_ptr<os::ProcessWatch> Watch() override { return nullptr; }
    bool WaitEnd(milliseconds limit) override {
        // Only waits with a positive limit are recorded, so zero-length checks leave no trace in
        // calls.
        if (limit.count() > 0) {
            calls.push_back("wait " + std::to_string(limit.count()));
            if (endsWhenAsked) ended = true;
        }
        return ended;
    }
    void Terminate() override {
        calls.push_back("term");
        if (endsWhenAsked) ended = true;
    }
    void Kill() override {
        calls.push_back("kill");
        ended = true;
    }
};

// Counts shutdown and device-info requests and keeps what the runner hands over from the start-up
// file.
struct FakeRequests : IServerRequests {
    std::atomic<bool>* running = nullptr;
    bool shutdownWorks = true;
    int shutdowns = 0, deviceInfos = 0;
    bool runningAtShutdown = true;
    StartupInfo used;
    std::function<void()> onShutdown;
    void UseStartupInfo(const StartupInfo& info) override { used = info; }
    bool Shutdown() override {
        ++shutdowns;
        // Copies the running flag at the moment of the request, to show whether the runner cleared
        // it beforehand.
        runningAtShutdown = *running;
        if (onShutdown) onShutdown();
        return shutdownWorks;
    }
    bool DeviceInfo() override {
        ++deviceInfos;
        return true;
    }
};

// Members are built in declaration order, and the runner is declared last because it takes the
// process, the requests, the log and the flag declared above it.
struct Rig {
    std::string dir = scratchFolder();
    std::string logs = dir + "/logs", work = dir + "/server";
    FakeProcess process;
    FakeRequests requests;
    std::atomic<bool> running{false};
    CLogger log{logs};
    CServerRunner runner{{dir + "/BrenlaStreamer", work, logs}, process, requests, log, running};
    Rig() {
        fs::create_directories(logs);
        fs::create_directories(work);
        requests.running = &running;
        // The shortened limits keep tests fast: 3 s for the start-up file, a 10 s stop wait that
        // shows in calls as "wait 10000", and a 20 ms data-move tick.
        runner.startupLimit = milliseconds(3000);
        runner.stopWait = milliseconds(10000);
        runner.moveTick = milliseconds(20);
    }
    void writeTst(const std::string& text) {
        // The file is written under a temporary name and then renamed, so the runner never reads
        // it half written.
        spill(logs + "/.tst.tmp", text);
        fs::rename(logs + "/.tst.tmp", logs + "/.tst");
    }
    std::string logText() {
        // Closing flushes the log and adds the end marker before the file is read.
        log.Close();
        return slurp(logs + "/Brenla.log");
    }
};

}  // namespace

TEST(ServerRunner, StartReadsTheStartupFileThenStopClearsTheFlagBeforeAskingAndKillsAfterTheWait) {
    Rig r;
    r.writeTst("old 1 2 3 stale\n");  // an earlier run's file is deleted first
    r.process.onStart = [&] { r.writeTst("dev1 8080 8443 9090 s3cr3t\n"); };
    ASSERT_TRUE(r.runner.StartServer());
    EXPECT_TRUE(r.running);
    EXPECT_TRUE(r.runner.startupRead());
    EXPECT_EQ(r.requests.used.deviceId, "dev1");
    EXPECT_EQ(r.requests.used.httpPort, 8080);
    EXPECT_EQ(r.requests.used.token, "s3cr3t");
    EXPECT_EQ(r.requests.deviceInfos, 1);
    // Without a show directive the server gets no arguments, and its output goes to a .out file
    // named after the program in the log folder.
    EXPECT_EQ(r.process.argv, std::vector<std::string>{r.dir + "/BrenlaStreamer"});
    EXPECT_EQ(r.process.outFile, r.logs + "/BrenlaStreamer.out");

    // The server confirms but does not end: after the wait its group is killed.
    r.process.endsWhenAsked = false;
    // The 7 passed here shows up at the end of the dashed separator line in the log.
    EXPECT_TRUE(r.runner.StopServer(7));
    EXPECT_FALSE(r.requests.runningAtShutdown) << "an end right after the request would look like a crash";
    EXPECT_FALSE(r.running);
    // There is one 10 s wait, then a kill, since the process did not end. No terminate comes
    // between them.
    EXPECT_EQ(r.process.calls, (std::vector<std::string>{"start", "wait 10000", "kill"}));
    std::string text = r.logText();
    EXPECT_NE(text.find("delete .tst file."), std::string::npos);
    EXPECT_NE(text.find("start vx success."), std::string::npos);
    // The token is logged masked as ***.
    EXPECT_NE(text.find("token=***"), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << "the token stays out of the log";
    EXPECT_NE(text.find("----------------------------------------------------------------7"), std::string::npos);
    EXPECT_NE(text.find("Stop vx service success."), std::string::npos);
}

TEST(ServerRunner, StopEndsWithoutKillWhenTheServerEndsAndKillsAtOnceWhenRefused) {
    // When the request works, the server ends within the wait and no kill follows. When the
    // request fails, the runner kills at once with no wait, and StopServer returns false.
    for (bool works : {true, false}) {
        Rig r;
        r.process.onStart = [&] { r.writeTst("d 1 2 3 t\n"); };
        ASSERT_TRUE(r.runner.StartServer());
        r.requests.shutdownWorks = works;
        EXPECT_EQ(r.runner.StopServer(1), works);
        std::vector<std::string> want = {"start", works ? "wait 10000" : "kill"};
        EXPECT_EQ(r.process.calls, want);
        EXPECT_NE(r.logText().find(works ? "Stop vx service success." : "Stop vx service failed."), std::string::npos);
    }
}

TEST(ServerRunner, ShowDirectiveMakesTheServerVerboseWithItsOutputInherited) {
    Rig r;
    // #show 3 means visible with debug 1. The runner then adds -verbose and leaves the output
    // inherited, which shows as an empty out file name.
    spill(r.work + "/vx.cnf", "httpPort 0\n#show 3\n");
    r.process.onStart = [&] { r.writeTst("d 1 2 3 t\n"); };
    ASSERT_TRUE(r.runner.StartServer());
    EXPECT_EQ(r.process.argv, (std::vector<std::string>{r.dir + "/BrenlaStreamer", "-verbose"}));
    EXPECT_EQ(r.process.outFile, "");
    EXPECT_EQ(r.runner.debugMode(), 1);
}

TEST(ServerRunner, TheStartupWaitEndsWhenTheServerEndsIsCancelledOrTimesOut) {
    {
        Rig r;  // ends before writing the file: no minute of waiting
        // The process ends as it starts, so the runner sees Started() false while it waits and
        // gives up well within 2 s.
        r.process.onStart = [&] { r.process.ended = true; };
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(r.runner.StartServer());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2000));
        EXPECT_FALSE(r.running);
        EXPECT_NE(r.logText().find("BrenlaStreamer ended before it wrote its start-up file."), std::string::npos);
    }
    {
        Rig r;  // a stop meanwhile: the server is ended by signal (no port known yet)
        std::atomic<bool> stop{false};
        std::thread t([&] {
            std::this_thread::sleep_for(milliseconds(200));
            stop = true;
        });
        // StartServer polls the given check while it waits. After 200 ms the check returns true
        // and the start fails.
        EXPECT_FALSE(r.runner.StartServer([&] { return stop.load(); }));
        t.join();
        EXPECT_EQ(r.requests.shutdowns, 0);
        // The process gets a terminate and then the 10 s wait, and no shutdown request is sent.
        EXPECT_EQ(r.process.calls, (std::vector<std::string>{"start", "term", "wait 10000"}));
    }
    {
        Rig r;
        // With no onStart the file never appears, so the 1.5 s limit ends the wait and the timeout
        // is logged.
        r.runner.startupLimit = milliseconds(1500);
        EXPECT_FALSE(r.runner.StartServer());
        std::string text = r.logText();
        EXPECT_NE(text.find("waiting .tst file be created."), std::string::npos);
        EXPECT_NE(text.find("VX create .tst file timeout."), std::string::npos);
        EXPECT_FALSE(r.running);
    }
}

TEST(ServerRunner, AMalformedStartupFileIsLoggedAndWaitedPast) {
    // The first content cannot be parsed, so it is logged once and the runner keeps waiting. The
    // good file arrives 300 ms later and is used.
    Rig r;
    std::thread later;
    r.process.onStart = [&] {
        r.writeTst("only two\n");
        later = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(300));
            r.writeTst("dev 5 6 7 tok2\n");
        });
    };
    EXPECT_TRUE(r.runner.StartServer());
    // The writer thread is joined after StartServer, before the rig it refers to goes away.
    later.join();
    EXPECT_EQ(r.requests.used.httpPort, 5);
    std::string text = r.logText();
    size_t at = text.find("cannot be read as one");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("cannot be read as one", at + 1), std::string::npos) << "logged once per content";
}

TEST(ServerRunner, TheDataMoveWaitEndsWithTheStartupFileAndTheOldLocationIsCleared) {
    Rig r;
    std::string oldDir = r.dir + "/old", newDir = r.dir + "/new";
    // A temporary folder in the new location that never goes away keeps the move looking
    // unfinished. The wait ends only because the start-up file appears.
    fs::create_directories(newDir + "/.tdb.tmp");  // a move that never finishes
    // Both the old and the new location keys are set. After the start the old key is removed from
    // the config, and the new one is kept.
    spill(r.work + "/vx.cnf", "OldBrenlaDataDIR \"" + oldDir + "\"\nBrenlaDataDIR \"" + newDir + "\"\n");
    std::thread later;
    r.process.onStart = [&] {
        later = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(200));
            r.writeTst("d 1 2 3 t\n");
        });
    };
    EXPECT_TRUE(r.runner.StartServer());
    later.join();
    std::string cnf = slurp(r.work + "/vx.cnf");
    EXPECT_EQ(cnf.find("OldBrenlaDataDIR \""), std::string::npos) << cnf;
    EXPECT_NE(cnf.find("BrenlaDataDIR \"" + newDir), std::string::npos) << cnf;
    std::string text = r.logText();
    EXPECT_NE(text.find("Start move files to .tdb.tmp"), std::string::npos);
    EXPECT_NE(text.find("Is moveing files to .tdb.tmp"), std::string::npos);
    EXPECT_NE(text.find("The data move wait ends: the server has started"), std::string::npos);
    EXPECT_NE(text.find("_______________DeleteOldBrenlaDataDIR."), std::string::npos);
}
