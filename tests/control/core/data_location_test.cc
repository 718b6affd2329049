// Checking a folder before it becomes the data location, and removing the
// indexing data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "data_location.h"
#include "disk.h"
#include "logger.h"
#include "scratch.h"
#include "vx_cnf.h"

namespace fs = std::filesystem;
using namespace ctl;

namespace {

// Records the id and text of each question and every told message, and gives the same preset
// answer to every Ask. A test can set the user's choice and then check exactly which questions
// were put, in order.
struct Answers : IQuestions {
    bool answer = true;
    std::vector<int> asked;
    std::vector<std::string> texts, told;
    bool Ask(MessageId id, const std::string& text) override {
        asked.push_back(id);
        texts.push_back(text);
        return answer;
    }
    void Tell(const std::string& text) override { told.push_back(text); }
};

// A fake sysfs where the block device of `folder` hangs below `devicePath`.
std::string fakeSysfs(const std::string& root, const std::string& folder, const std::string& devicePath) {
    // The link under dev/block is named after the folder's device number as "major:minor", so a
    // device 8:17 gives dev/block/8:17. The link points at the device path below root, which is
    // the node isOnUsbDisk is expected to look at.
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    fs::create_directories(root + "/dev/block");
    fs::create_directories(root + devicePath);
    fs::create_symlink(root + devicePath, root + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                              std::to_string(minor(st.st_dev)));
    return root;
}

TEST(DataLocation, UsbDisksAreToldFromTheirSysfsNode) {
    std::string dir = scratchFolder();
    struct Case {
        const char* device;
        bool usb;
    } cases[] = {
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", true},
        {"/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2", false},
        {"/devices/virtual/block/usbstorage", false},  // a name, not a USB bus node
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own root, sys0, sys1 and so on. The link name depends only on the
        // folder's device, and create_symlink throws when that name already exists in a shared
        // root.
        std::string root = fakeSysfs(dir + "/sys" + std::to_string(i++), dir, c.device);
        EXPECT_EQ(os::isOnUsbDisk(dir, root), c.usb) << c.device;
    }
    // A folder that does not exist, or a root without the dev/block link, counts as not on USB
    // rather than as an error.
    EXPECT_FALSE(os::isOnUsbDisk(dir + "/missing", dir + "/sys0"));
    EXPECT_FALSE(os::isOnUsbDisk(dir, dir + "/nosys"));

    // The question and its answer.
    std::string root = fakeSysfs(dir + "/sysq", dir, cases[0].device);
    CLogger log(dir + "/logs");
    Answers no;
    no.answer = false;
    // Answering no to the USB question makes validation fail. The question text quotes the folder
    // exactly as it was passed.
    EXPECT_FALSE(ValidateDataLocation(dir, {root, 0}, no, &log));
    ASSERT_EQ(no.asked, std::vector<int>{kMsgUsbDrive});
    EXPECT_EQ(no.texts[0], "Data in \"" + dir +
                               "\" may got lost when USB drive is unplugged.\nDo you still want to use it for "
                               "cache path?");
    Answers yes;
    // A yes accepts the USB folder, and the log records that. The log is read only after Close, so
    // the line is already written out.
    EXPECT_TRUE(ValidateDataLocation(dir, {root, 0}, yes, &log));
    log.Close();
    EXPECT_NE(slurp(dir + "/logs/Brenla.log").find("[Normal]This is a USB Device as StoragePath."), std::string::npos);
}

TEST(DataLocation, TooLittleSpaceAsksWithTheCacheSize) {
    std::string dir = scratchFolder();
    uint64_t total = 0, free = 0;
    ASSERT_TRUE(os::diskSpace(dir, &total, &free));
    // The shift rounds the free space down to whole GiB: 5.9 GiB free gives 5. Asking for 5 then
    // passes without a question, and asking for 6 puts one.
    int have = static_cast<int>(free >> 30);
    Answers a;
    // A root with no sysfs makes the folder count as not on USB, so only the space check can ask
    // here.
    EXPECT_TRUE(ValidateDataLocation(dir, {dir + "/nosys", have}, a, nullptr));
    EXPECT_TRUE(a.asked.empty());
    a.answer = false;
    EXPECT_FALSE(ValidateDataLocation(dir, {dir + "/nosys", have + 1}, a, nullptr));
    ASSERT_EQ(a.asked, std::vector<int>{kMsgNoSpace});
    EXPECT_EQ(a.texts[0], "\"" + dir + "\" don't have " + std::to_string(have + 1) +
                              "GB spare space.\nDo you still want to use it for cache path?");
}

TEST(DataLocation, WritingTestUsesAFreeProbeNameAndRefusesAReadOnlyFolder) {
    std::string dir = scratchFolder();
    // The plain probe name and its forms 0 to 4 are taken, so the probe has to use 5 and remove it
    // afterwards. Once 5 to 9 are taken too, the test expects no further name to be tried.
    fs::create_directories(dir + "/.Brenla");
    for (int i = 0; i < 5; ++i) fs::create_directories(dir + "/.Brenla" + std::to_string(i));
    CLogger log(dir + "/logs");
    EXPECT_TRUE(WritingTest(dir, &log));
    EXPECT_FALSE(fs::exists(dir + "/.Brenla5"));
    for (int i = 5; i < 10; ++i) fs::create_directories(dir + "/.Brenla" + std::to_string(i));
    EXPECT_FALSE(WritingTest(dir, &log));  // every name taken

    Answers a;
    // A missing folder is reported through Tell, with no question and exactly one message, since
    // there is no choice to offer.
    EXPECT_FALSE(ValidateDataLocation(dir + "/missing", {dir + "/nosys", 0}, a, &log));
    ASSERT_EQ(a.told.size(), 1u);
    EXPECT_EQ(a.told[0], "\"" + dir + "/missing\" cannot be used for cache path");
    // Root ignores permission bits, so the read-only case is checked only for other users. Mode
    // 0500 leaves read and search but no write.
    if (::geteuid() != 0) {
        fs::create_directories(dir + "/ro");
        ::chmod((dir + "/ro").c_str(), 0500);
        EXPECT_FALSE(WritingTest(dir + "/ro", &log));
    }
}

TEST(DataLocation, RemoveIndexDataTakesTheLocationsOrEveryFoldersData) {
    std::string dir = scratchFolder();
    // loc is passed as the location and m1 and m2 as folders. m2/keep lies outside any index
    // folder and must survive every call.
    for (const char* f : {"loc/.tdb/a/b", "m1/.tdb/00", "m2/.tdb/00", "m2/keep"}) fs::create_directories(dir + "/" + f);
    spill(dir + "/m1/.tdb/00/x.jpg", "x");
    fs::create_symlink(dir + "/m2/keep", dir + "/m1/.tdb/link");  // removed, never followed
    Answers a;
    // With a location given, only that location's index folder is removed, and the listed folders
    // keep theirs.
    EXPECT_TRUE(RemoveIndexData(dir + "/loc", {dir + "/m1"}, a, nullptr));
    EXPECT_FALSE(fs::exists(dir + "/loc/.tdb"));
    EXPECT_TRUE(fs::exists(dir + "/m1/.tdb"));
    // An empty location makes every listed folder lose its index folder. A listed folder that does
    // not exist is no error, and nothing is told.
    EXPECT_TRUE(RemoveIndexData("", {dir + "/m1", dir + "/m2", dir + "/none"}, a, nullptr));
    EXPECT_FALSE(fs::exists(dir + "/m1/.tdb"));
    EXPECT_FALSE(fs::exists(dir + "/m2/.tdb"));
    EXPECT_TRUE(fs::exists(dir + "/m2/keep"));
    EXPECT_TRUE(a.told.empty());
}

TEST(DataLocation, AnUnusableLocationAtStartIsReplacedOrDropped) {
    std::string dir = scratchFolder();
    std::string gone = dir + "/unplugged";
    // A usable or empty location is kept without a question. An unusable one asks: a yes with a
    // pick makes the pick the location and keeps the old one under the old key, while an empty
    // pick or a no clears both keys.
    struct Case {
        const char* name;
        std::string location;
        bool answer;
        std::string picked;
        std::string want, wantOld;
        bool asked;
    } cases[] = {
        {"usable", dir, true, "", dir, "", false},
        {"none set", "", true, "", "", "", false},
        {"picked", gone, true, dir + "/new", dir + "/new", gone, true},
        {"nothing picked", gone, true, "", "", "", true},
        {"no", gone, false, dir + "/new", "", "", true},
    };
    for (const auto& c : cases) {
        // The file also holds httpPort, so the test can see that rewriting the location keys
        // leaves other settings as they were.
        spill(dir + "/vx.cnf", "httpPort 0\nBrenlaDataDIR \"" + c.location + "\"\n");
        ctl::VxCnf cnf(dir + "/vx.cnf");
        Answers a;
        a.answer = c.answer;
        // The picker returns the case's folder, and an empty string means nothing was picked.
        std::string got = CheckDataLocationAtStart(cnf, a, [&] { return c.picked; }, nullptr);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(cnf.GetValue("BrenlaDataDIR", true), c.want) << c.name;
        EXPECT_EQ(cnf.GetValue("OldBrenlaDataDIR", true), c.wantOld) << c.name;
        EXPECT_EQ(a.asked, c.asked ? std::vector<int>{kMsgCacheUnavailable} : std::vector<int>{}) << c.name;
        EXPECT_EQ(cnf.GetValue("httpPort", false), "0");
    }
}

}  // namespace
