#include "power_watch.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "logger.h"
#include "private_bus.h"
#include "scratch.h"
#include "watch_seams.h"

namespace {

using namespace std::chrono_literals;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "power_watch_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Runs the event loop until cond() holds (10 s at most). Qt lets go of a
// reply's descriptors from its event loop: a lock let go shows there.
template <typename F>
bool until(F cond) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        if (cond()) return true;
        app().processEvents(QEventLoop::AllEvents, 20);
    }
    return cond();
}

TEST(PowerWatch, InhibitorsFollowTheRunningFlagAndKeepAwake) {
    app();
    PrivateLogind bus;
    if (!bus.start(FAKE_LOGIND_PROGRAM)) GTEST_SKIP() << bus.why();
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    int resumed = 0;
    ctl::PowerWatch watch({&log, [&] { ++resumed; }, bus.address()});
    ASSERT_TRUE(watch.available());
    EXPECT_EQ(bus.command("list"), "inhibitors:");

    watch.SetRunning(true);
    EXPECT_TRUE(watch.holdsSleepLock());
    EXPECT_EQ(bus.command("list"), "inhibitors: sleep/block/Brenla");
    watch.SetRunning(true);  // held once, not twice
    watch.SetKeepAwake(true);
    EXPECT_EQ(bus.command("list"), "inhibitors: idle/block/Brenla sleep/block/Brenla");
    watch.SetKeepAwake(false);
    EXPECT_TRUE(until([&] { return bus.command("list") == "inhibitors: sleep/block/Brenla"; }));

    // A forced suspend is logged; the resume with the flag set restarts.
    EXPECT_EQ(bus.command("sleep true"), "sent");
    EXPECT_EQ(bus.command("sleep false"), "sent");
    EXPECT_TRUE(until([&] { return resumed == 1; }));

    watch.SetRunning(false);
    EXPECT_FALSE(watch.holdsSleepLock());
    EXPECT_TRUE(until([&] { return bus.command("list") == "inhibitors:"; }));
    // Stopped: a resume asks for nothing. The next suspend's log line shows
    // the resume before it was taken in.
    EXPECT_EQ(bus.command("sleep false"), "sent");
    EXPECT_EQ(bus.command("sleep true"), "sent");
    auto suspends = [&] {
        std::string text = slurp(dir + "/Brenla.log");
        int n = 0;
        for (size_t at = text.find("----- The system will be suspend. -----"); at != std::string::npos;
             at = text.find("----- The system will be suspend. -----", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(until([&] { return suspends() == 2; }));
    EXPECT_EQ(resumed, 1);
    log.Close();
    std::string text = slurp(dir + "/Brenla.log");
    EXPECT_NE(text.find("[Normal]The system resumed: the service starts again."), std::string::npos);
    EXPECT_NE(text.find("[Normal]Holding the sleep inhibitor lock."), std::string::npos);
}

TEST(PowerWatch, WithoutLogindTheRestRuns) {
    app();
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    {
        // No bus at all.
        ctl::PowerWatch watch({&log, nullptr, "unix:path=" + dir + "/no-bus"});
        EXPECT_FALSE(watch.available());
        watch.SetRunning(true);
        watch.SetKeepAwake(true);
        EXPECT_FALSE(watch.holdsSleepLock());
        EXPECT_FALSE(watch.Reboot());
    }
    PrivateLogind bus;
    if (!bus.start(FAKE_LOGIND_PROGRAM, false)) GTEST_SKIP() << bus.why();
    {
        // A bus without logind.
        ctl::PowerWatch watch({&log, nullptr, bus.address()});
        EXPECT_FALSE(watch.available());
        watch.SetRunning(true);
        EXPECT_FALSE(watch.holdsSleepLock());
    }
    log.Close();
    std::string text = slurp(dir + "/Brenla.log");
    EXPECT_NE(text.find("[Error]logind is not reachable (no system bus"), std::string::npos) << text;
    EXPECT_NE(text.find("[Error]logind is not on the system bus"), std::string::npos) << text;
}

// The power seam's reboot offer (a server left from an earlier run could
// not be ended): logind is asked only when the owner says yes. The seam
// uses the system bus, here the private one.
TEST(PowerWatch, TheRebootOfferAsksTheOwnerThenLogind) {
    app();
    PrivateLogind bus;
    if (!bus.start(FAKE_LOGIND_PROGRAM)) GTEST_SKIP() << bus.why();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    struct Owner : ctl::IOwnerDialogs, ctl::IControllerEvents {
        bool yes = false;
        int asked = 0;
        UpdateChoice OfferUpdate(const std::string&) override { return kUpdateLater; }
        bool AskRequiredUpdate() override { return false; }
        bool AskReboot() override {
            ++asked;
            return yes;
        }
        void PostNetworkEvent(int, int) override {}
        void PostKeepAwake() override {}
        void PostRestart() override {}
        void PostQuit(const std::vector<std::string>&) override {}
        bool Running() const override { return false; }
        void RunOnMainThread(std::function<void()>) override {}
    } owner;
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    ctl::WatchSeamOptions options;
    options.workDir = dir;
    options.dialogs = &owner;
    auto seam = ctl::MakePowerSeam(options, owner, &log);

    seam->OfferReboot();
    EXPECT_EQ(owner.asked, 1);
    EXPECT_EQ(bus.command("reboots"), "reboots:");
    owner.yes = true;
    seam->OfferReboot();
    EXPECT_EQ(owner.asked, 2);
    EXPECT_TRUE(until([&] { return bus.command("reboots") == "reboots: interactive"; }));
    // logind's answer comes back through the event loop.
    EXPECT_TRUE(until([&] { return slurp(dir + "/Brenla.log").find("logind restarts the computer.") != std::string::npos; }));
    seam.reset();
    log.Close();
    std::string text = slurp(dir + "/Brenla.log");
    EXPECT_NE(text.find("[Normal]The owner did not restart the computer."), std::string::npos) << text;
    EXPECT_NE(text.find("[Normal]Asked logind to restart the computer."), std::string::npos) << text;
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
