// vx.cnf as the control application reads and rewrites it.
#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>

#include <filesystem>

#include "file_calls.h"
#include "scratch.h"
#include "vx_cnf.h"

namespace fs = std::filesystem;
using ctl::VxCnf;

namespace {

// The file holds a duplicated key, a longer key sharing a prefix, quoted and escaped values, a
// CRLF ending, a commented-out key, a key with no value and a last line with no newline; GetValue
// matches the whole first word and takes the first such line.
TEST(VxCnf, GetValueReadsTheFirstLineOfTheKey) {
    std::string dir = scratchFolder();
    spill(dir + "/vx.cnf",
          "httpPort 38888\n"
          "txCacheMaxOld 5\n"
          "txCacheMax 20000\n"
          "txCacheMax 30000\n"
          "myHostName \"den pc\"\n"
          "BrenlaDataDIR \"D:\\\\Media Cache\\\\x \\\"q\\\"\"\n"
          "ffmpegCfg -use_gpu 1\n"
          "crlf 5\r\n"
          "#enableChinaServer 1\n"
          "empty\n"
          "testBase1\n"
          "last no newline");
    VxCnf cnf(dir + "/vx.cnf");
    struct Case {
        const char* key;
        bool quoted;
        const char* want;
    } cases[] = {
        {"txCacheMax", false, "20000"},  // not the longer key before it
        {"httpPort", false, "38888"},
        {"myHostName", true, "den pc"},
        {"BrenlaDataDIR", true, "D:\\Media Cache\\x \"q\""},
        {"ffmpegCfg", false, "-use_gpu 1"},
        {"crlf", false, "5"},
        {"#enableChinaServer", false, "1"},
        {"empty", false, ""},
        {"last", false, "no newline"},  // the file's last line loses nothing
        {"missing", false, ""},
        {"txCache", false, ""},
        {"testBase", false, ""},  // "testBase1" is another key
    };
    // With quoted set, the surrounding quotes are stripped and the escaped backslashes and quotes
    // inside are undone, as the BrenlaDataDIR case shows.
    for (const auto& c : cases) EXPECT_EQ(cnf.GetValue(c.key, c.quoted), c.want) << c.key;
    // HasLineBeginning is a plain prefix test, so testBase matches the testBase1 line that
    // GetValue rejects.
    EXPECT_TRUE(cnf.HasLineBeginning("testBase"));
    EXPECT_FALSE(cnf.HasLineBeginning("testBaseX"));
    EXPECT_EQ(VxCnf(dir + "/none.cnf").GetValue("httpPort", false), "");
}

TEST(VxCnf, SetValueReplacesOrAppendsOneLineAndKeepsTheRest) {
    std::string dir = scratchFolder();
    std::string path = dir + "/vx.cnf";
    std::string before = "# comment\r\nhttpPort 38888\ntxCacheMaxOld 5\nmyHostName \"old\"\nlast 1";
    spill(path, before);
    ::chmod(path.c_str(), 0640);
    VxCnf cnf(path);
    ASSERT_TRUE(cnf.SetValue("txCacheMax", "20000", false));
    // A missing key is appended; because the old last line had no newline, one is added before the
    // new line, and the new line ends with its own.
    EXPECT_EQ(slurp(path), before + "\ntxCacheMax 20000\n");
    // CacheSizeGB divides the txCacheMax value by 1000 and drops the remainder: 20000 gives 20.
    EXPECT_EQ(ctl::CacheSizeGB(cnf), 20);
    ASSERT_TRUE(cnf.SetValue("myHostName", "new \"host\" \\ x", true));
    // Replacing keeps the line in its place and keeps the CRLF of the comment line, while the
    // formerly unterminated last line now ends in a newline; quotes and backslashes in a quoted
    // value are escaped.
    EXPECT_EQ(slurp(path),
              "# comment\r\nhttpPort 38888\ntxCacheMaxOld 5\nmyHostName \"new \\\"host\\\" \\\\ x\"\nlast 1\n"
              "txCacheMax 20000\n");
    EXPECT_EQ(cnf.GetValue("myHostName", true), "new \"host\" \\ x");
    // The 0640 given by chmod above survives the rewrite: the group read bit is still set.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(cnf.ClearKey("txCacheMax"));
    EXPECT_EQ(cnf.GetValue("txCacheMaxOld", false), "5");
    EXPECT_EQ(cnf.GetValue("txCacheMax", false), "");
    // With no txCacheMax line left, CacheSizeGB falls back to its default of 20, which here
    // happens to equal the value just removed.
    EXPECT_EQ(ctl::CacheSizeGB(cnf), 20);
    // Clearing a key that is not there still reports success.
    EXPECT_TRUE(cnf.ClearKey("nothere"));

    // A missing file is made with the one line.
    VxCnf fresh(dir + "/fresh.cnf");
    ASSERT_TRUE(fresh.SetValue("BrenlaDataDIR", "/media/cache dir", true));
    EXPECT_EQ(slurp(dir + "/fresh.cnf"), "BrenlaDataDIR \"/media/cache dir\"\n");
}

TEST(VxCnf, ValuesThatWouldAddALineAreRefused) {
    std::string dir = scratchFolder();
    std::string path = dir + "/vx.cnf";
    spill(path, "httpPort 1\n");
    VxCnf cnf(path);
    // The length-3 constructor keeps the NUL byte, which a plain literal would cut off; a newline,
    // a CR or a NUL could each let a value start a line of its own.
    for (const std::string& bad : {std::string("a\nvxSessionTTL 0"), std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(cnf.SetValue("myHostName", bad, true));
        EXPECT_FALSE(cnf.SetValue("myHostName", bad, false));
    }
    // Keys are refused as well when they hold a space or are empty.
    EXPECT_FALSE(cnf.SetValue("two words", "1", false));
    EXPECT_FALSE(cnf.SetValue("", "1", false));
    EXPECT_EQ(slurp(path), "httpPort 1\n");
    // Files in the folder are left as they were (no temporary file stays).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Each of the four file calls used by a rewrite fails in turn with ENOSPC; each time the old
// content remains and the folder still holds a single file.
TEST(VxCnf, AFailedWriteLeavesTheFileAsItWas) {
    std::string dir = scratchFolder();
    std::string path = dir + "/vx.cnf";
    spill(path, "txCacheMax 5000\n");
    VxCnf cnf(path);
    for (auto call : {os::FileCall::Open, os::FileCall::Write, os::FileCall::Sync, os::FileCall::Rename}) {
        os::failFileCall(call, 1, ENOSPC);
        EXPECT_FALSE(cnf.SetValue("txCacheMax", "9000", false));
        // clearFileFaults runs before the checks, so slurp and the next case use normal file
        // calls.
        os::clearFileFaults();
        EXPECT_EQ(slurp(path), "txCacheMax 5000\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no leftovers
    }
}

// Anything other than a plain non-negative number after txCacheMax, or no such line at all, gives
// the default 20; txCacheMaxOld does not count, and large values are not capped: 100000000 gives
// 100000.
TEST(VxCnf, CacheSizeInWholeGigabytes) {
    std::string dir = scratchFolder();
    struct Case {
        const char* file;
        int gb;
    } cases[] = {
        {"txCacheMax 20000\n", 20}, {"txCacheMax 2500\n", 2},  {"txCacheMax 999\n", 0},
        {"", 20},                   {"txCacheMax \n", 20},      {"txCacheMax abc\n", 20},
        {"txCacheMax 12x\n", 20},   {"txCacheMax -5\n", 20},    {"txCacheMaxOld 4000\n", 20},
        {"txCacheMax 100000000\n", 100000},
    };
    for (const auto& c : cases) {
        spill(dir + "/vx.cnf", c.file);
        EXPECT_EQ(ctl::CacheSizeGB(VxCnf(dir + "/vx.cnf")), c.gb) << c.file;
    }
}

// Five owner settings move from vx.cnf.old into the new file: myHostName, txCacheMax, ffmpegCfg
// and vxSessionTTL replace their lines in place and BrenlaDataDIR is appended; httpPort keeps the
// new file's value and txCacheMaxOld is not added.
TEST(VxCnf, CarryOverTakesTheOwnersSettingsIntoTheNewFile) {
    std::string dir = scratchFolder();
    std::string path = dir + "/vx.cnf";
    spill(path + ".old",
          "myHostName \"den\"\n"
          "txCacheMaxOld 1\n"
          "txCacheMax 50000\n"
          "ffmpegCfg -use_gpu 1\n"
          "BrenlaDataDIR \"/srv/cache\"\n"
          "vxSessionTTL 0\n"
          "httpPort 1234\n");
    spill(path,
          "httpPort 38888\n"
          "myHostName \"\"\n"
          "txCacheMax 20000\n"
          "ffmpegCfg -use_gpu 0\n"
          "vxSessionTTL 86400\n");
    VxCnf cnf(path);
    int carried = -1;
    ASSERT_TRUE(ctl::CarryOverOldCnf(cnf, &carried));
    EXPECT_EQ(carried, 5);
    EXPECT_EQ(slurp(path),
              "httpPort 38888\n"
              "myHostName \"den\"\n"
              "txCacheMax 50000\n"
              "ffmpegCfg -use_gpu 1\n"
              "vxSessionTTL 0\n"
              "BrenlaDataDIR \"/srv/cache\"\n");  // the new file had no line: kept anyway
    // The .old file is deleted once its settings are in, which is why the second call below
    // carries zero.
    EXPECT_FALSE(fs::exists(path + ".old"));
    // Nothing to carry: nothing changes.
    ASSERT_TRUE(ctl::CarryOverOldCnf(cnf, &carried));
    EXPECT_EQ(carried, 0);
}

// A failed rename leaves both files as they were and reports false, so a later call can try again;
// here the count pointer is left out.
TEST(VxCnf, CarryOverKeepsTheOldFileWhenTheNewCannotBeWritten) {
    std::string dir = scratchFolder();
    std::string path = dir + "/vx.cnf";
    spill(path + ".old", "txCacheMax 50000\n");
    spill(path, "txCacheMax 20000\n");
    os::failFileCall(os::FileCall::Rename, 1, EROFS);
    EXPECT_FALSE(ctl::CarryOverOldCnf(VxCnf(path)));
    os::clearFileFaults();
    EXPECT_TRUE(fs::exists(path + ".old"));
    EXPECT_EQ(slurp(path), "txCacheMax 20000\n");
    EXPECT_TRUE(ctl::CarryOverOldCnf(VxCnf(path)));  // the next start tries again
    EXPECT_EQ(slurp(path), "txCacheMax 50000\n");
}

}  // namespace
