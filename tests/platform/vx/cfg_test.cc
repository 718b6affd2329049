/*
 * Tests the configuration store. pcfgDef registers a key with a type and a default and returns a
 * handle whose value later file reads update. vxReadCnfFile applies a config file to those handles
 * and keeps text for keys not yet defined, so definition and file reading may come in either
 * order. A separate pair of calls keeps persistent values in the server database across close and
 * reopen.
 */
#include "cfg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sql.h"
#include "test_dir.h"

namespace {

class CfgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears every definition left by earlier tests, so each test's defaults and handles start
        // fresh.
        vxResetCfgForTest();
        dir = makeTestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void write(const std::string& text) {
        // Binary mode keeps the "\r\n" line exactly as written, so the reader's handling of
        // carriage returns is tested.
        std::ofstream(dir + "/vx.cnf", std::ios::binary) << text;
    }
    std::string dir;
};

TEST_F(CfgTest, FileOverridesDefaultsAndMissingKeysKeepThem) {
    PUVal small = pcfgDef("video.small", PCFG_UINT32, 300u);
    PUVal medium = pcfgDef("video.medium", PCFG_UINT32, 500u);
    PUVal preset = pcfgDef("ffpreset", PCFG_TEXT, "ultrafast2");
    PUVal data = pcfgDef("BrenlaDataDIR", PCFG_TEXT, nullptr);
    PUVal extra = pcfgDef("extraFFMPEGOpts", PCFG_TEXT, "");
    PUVal bad = pcfgDef("video.large", PCFG_UINT32, 1500u);
    write("#show 2\n"
          "video.small 250\r\n"
          "ffpreset fast\n"
          "BrenlaDataDIR \"D:\\\\Media Cache\"\n"
          "\n"
          "extraFFMPEGOpts -threads 2 \n"
          "video.large lots\n"
          "myHostName \"Den PC\"\n"
          "txCacheMax 20000");  // no final line break
    EXPECT_GT(vxReadCnfFile((dir + "/vx.cnf").c_str()), 0);
    EXPECT_EQ(small->u32(), 250u);
    EXPECT_EQ(medium->u32(), 500u);
    EXPECT_EQ(preset->str(), "fast");
    // The file holds "D:\\Media Cache" in quotes; the quotes are dropped and the doubled backslash
    // reads back as one.
    EXPECT_EQ(data->str(), "D:\\Media Cache");
    // The trailing space after "2" is not part of the value.
    EXPECT_EQ(extra->str(), "-threads 2");
    EXPECT_EQ(bad->u32(), 1500u);  // not a number: the default stays
    EXPECT_TRUE(vxCnfHasDirective("show 2"));
    EXPECT_FALSE(vxCnfHasDirective("show 1"));

    // Keys read before they were defined: visible as text, applied when defined.
    ASSERT_NE(pcfgVal("myHostName"), nullptr);
    EXPECT_EQ(pcfgVal("myHostName")->str(), "Den PC");
    PUVal cache = pcfgDef("txCacheMax", PCFG_UINT32, 1u);
    EXPECT_EQ(cache->u32(), 20000u);
    EXPECT_EQ(pcfgVal("txCacheMax"), cache);
    EXPECT_EQ(pcfgDef("video.small", PCFG_UINT32, 1u), small);  // defining again keeps the handle
}

TEST_F(CfgTest, MissingFileKeepsEveryDefault) {
    PUVal ttl = pcfgDef("shareTTL", PCFG_UINT32, 259200u);
    PUVal none = pcfgDef("defaultAVProfile", PCFG_TEXT, nullptr);
    EXPECT_EQ(vxReadCnfFile((dir + "/absent.cnf").c_str()), 0);
    EXPECT_EQ(ttl->u32(), 259200u);
    EXPECT_FALSE(none->hasText());
    EXPECT_EQ(pcfgVal("nothing"), nullptr);
}

TEST_F(CfgTest, PersistentValuesLiveInTheServerDatabase) {
    ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
    EXPECT_EQ(getVXCfgUInt32("mc", 7), 7u);
    EXPECT_EQ(setVXCfgUInt32("mc", 42), 0);
    EXPECT_EQ(setVXCfg("gl.x", "/a|/b's"), 0);
    // Closing and reopening shows the values were stored in the database file, not only in memory.
    vxCloseServerDBs();
    ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
    EXPECT_EQ(getVXCfgUInt32("mc", 7), 42u);
    EXPECT_EQ(getVXCfg("gl.x"), "/a|/b's");
    vxCloseServerDBs();
}

}  // namespace
