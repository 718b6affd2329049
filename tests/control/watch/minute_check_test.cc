#include "minute_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "logger.h"
#include "scratch.h"
#include "vx_cnf.h"

namespace {

namespace fs = std::filesystem;
using Change = ctl::KeepAwakeRule::Change;

TEST(KeepAwake, HeldFromActivityUntilIdleForTenMinutes) {
    struct Tick {
        bool running, ok;
        uint32_t idle;
        Change change;
        bool holding;
    } ticks[] = {
        {true, true, 3, Change::kHold, true},      // clients active: keep awake
        {true, true, 5, Change::kNone, true},      // still active: still held
        {true, false, 60, Change::kNone, true},    // no status: nothing changes
        {true, true, 10, Change::kRelease, false}, // idle for 10 minutes: let it sleep
        {true, true, 12, Change::kNone, false},
        {true, true, 9, Change::kHold, true},
        {false, true, 0, Change::kRelease, false}, // the server stopped
        {false, true, 0, Change::kNone, false},
    };
    ctl::KeepAwakeRule rule;
    int i = 0;
    for (const auto& t : ticks) {
        EXPECT_EQ(rule.Tick(t.running, t.ok, t.idle), t.change) << "tick " << i;
        EXPECT_EQ(rule.holding(), t.holding) << "tick " << i;
        ++i;
    }
}

TEST(UsbLocation, GoneWhenTheFolderOrItsDiskIsGone) {
    std::string dir = scratchFolder();
    std::string loc = dir + "/usbdata";
    fs::create_directories(loc);
    struct stat st {};
    ASSERT_EQ(::stat(loc.c_str(), &st), 0);
    // A fake sysfs where the disk of the scratch folder is a USB disk.
    std::string sys = dir + "/sys", device = "/devices/pci0000:00/usb1/1-2/1-2:1.0/host6/block/sdb/sdb1";
    fs::create_directories(sys + "/dev/block");
    fs::create_directories(sys + device);
    fs::create_symlink(sys + device, sys + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                         std::to_string(minor(st.st_dev)));

    ctl::UsbLocationWatch watch;
    watch.Remember(loc, sys);
    EXPECT_EQ(watch.location(), loc);
    EXPECT_FALSE(watch.Gone());
    fs::remove_all(loc);
    EXPECT_TRUE(watch.Gone());

    // A fixed disk, or no location, is not watched.
    fs::create_directories(loc);
    ctl::UsbLocationWatch fixed;
    fixed.Remember(loc, dir + "/nosys");
    fs::remove_all(loc);
    EXPECT_FALSE(fixed.Gone());
    ctl::UsbLocationWatch none;
    none.Remember("", sys);
    EXPECT_FALSE(none.Gone());

    // What the tick does then: the key cleared, the lines logged.
    spill(dir + "/vx.cnf", "httpPort 0\nBrenlaDataDIR \"" + loc + "\"\ntxCacheMax 20000\n");
    ctl::VxCnf cnf(dir + "/vx.cnf");
    ctl::CLogger log(dir + "/logs");
    EXPECT_TRUE(ctl::ForgetRemovedUsbLocation(cnf, &log));
    EXPECT_EQ(cnf.GetValue("BrenlaDataDIR", true), "");
    EXPECT_EQ(cnf.GetValue("txCacheMax", false), "20000");
    log.Close();
    std::string text = slurp(dir + "/logs/Brenla.log");
    EXPECT_NE(text.find("[Error]The USB StoragePath has been removed."), std::string::npos);
    EXPECT_NE(text.find("[Normal]BrenlaDataDIR :__________ DefaultStoragePath."), std::string::npos);
}

}  // namespace
