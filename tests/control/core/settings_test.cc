// config.json: what is read, what is written, and what survives.
#include <gtest/gtest.h>

#include <filesystem>

#include "scratch.h"
#include "settings.h"

namespace fs = std::filesystem;
using namespace ctl;

namespace {

// The stored object mixes well-typed members, members of the wrong type and members with no field
// of their own; the test saves and loads again to see which of them survive the round trip.
TEST(Settings, ReadWriteKeepsUnknownMembersAndIsPrivate) {
    std::string dir = scratchFolder();
    std::string path = dir + "/config.json";
    spill(path, R"({"username":"a@b.c","neverupdate":true,"deviceid":7,"autoSynciTunesPlaylist":"yes",
        "dir":[{"info":"/m/Music","duid":""},{"info":"/u/x","duid":"SER1"},5],
        "windowPlace":{"x":10,"y":20},"futureFlag":true})");
    UserSettings s;
    ASSERT_EQ(LoadSettings(path, &s), LoadResult::Loaded);
    EXPECT_EQ(s.username, "a@b.c");
    EXPECT_TRUE(s.neverupdate);
    EXPECT_EQ(s.deviceid, "");                 // a number where text belongs reads as empty
    EXPECT_FALSE(s.autoSynciTunesPlaylist);    // a text where a switch belongs reads as off
    // The dir array holds three elements, but the bare 5 is no folder object and is dropped, which
    // leaves two entries.
    ASSERT_EQ(s.dir.size(), 2u);
    EXPECT_EQ(s.dir[1].info, "/u/x");
    EXPECT_EQ(s.dir[1].duid, "SER1");

    s.firstname = "Ann \"Q\" Ünal";
    // Removing the second entry shows that a save writes the list as it now stands, so the reload
    // finds one.
    s.dir.pop_back();
    ASSERT_TRUE(SaveSettings(path, s));
    // Masking with perms::all keeps only the permission bits: the saved file must be readable and
    // writable by its owner and by nobody else.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    UserSettings back;
    ASSERT_EQ(LoadSettings(path, &back), LoadResult::Loaded);
    EXPECT_EQ(back.firstname, "Ann \"Q\" Ünal");
    EXPECT_EQ(back.dir.size(), 1u);
    // windowPlace and futureFlag have no field of their own; they were kept in others on load and
    // written back by the save.
    EXPECT_EQ(back.others["windowPlace"]["y"].asInt(), 20);
    EXPECT_TRUE(back.others["futureFlag"].asBool());
    EXPECT_NE(slurp(path).find("Ünal"), std::string::npos);  // UTF-8 as it is
}

TEST(Settings, MissingAndBrokenFiles) {
    std::string dir = scratchFolder();
    std::string path = dir + "/config.json";
    UserSettings s;
    s.username = "stale";
    // A missing file is not an error, but it still resets the settings: the stale username is
    // gone.
    EXPECT_EQ(LoadSettings(path, &s), LoadResult::Missing);
    EXPECT_EQ(s.username, "");

    std::string deep = "{\"a\":" + std::string(5000, '[');  // past the reader's nesting limit
    for (std::string broken : {std::string("{\"username\":\"x\""), std::string("[1,2]"), std::string(),
                               std::string("\"text\""), deep}) {
        spill(path, broken);
        // A .bad left by the previous case is removed first, so the check below sees only this
        // case's bytes.
        fs::remove(path + ".bad");
        EXPECT_EQ(LoadSettings(path, &s), LoadResult::MovedAside) << broken;
        EXPECT_EQ(slurp(path + ".bad"), broken);
        EXPECT_FALSE(fs::exists(path));
        // The next save writes defaults beside the kept file.
        ASSERT_TRUE(SaveSettings(path, s));
        EXPECT_EQ(slurp(path + ".bad"), broken);
    }
}

// A member is set from text by its JSON name; unknown names, list members such as dir, and switch
// values other than forms like true or 1 are refused.
TEST(Settings, SetSettingByName) {
    UserSettings s;
    EXPECT_TRUE(SetSetting(&s, "galaxypath", "/m3u"));
    EXPECT_TRUE(SetSetting(&s, "neverupdate", "true"));
    EXPECT_TRUE(SetSetting(&s, "makeComputerLocallyDiscoverable", "1"));
    EXPECT_FALSE(SetSetting(&s, "neverupdate", "maybe"));
    EXPECT_FALSE(SetSetting(&s, "dir", "x"));
    EXPECT_FALSE(SetSetting(&s, "nosuch", "x"));
    EXPECT_EQ(s.galaxypath, "/m3u");
    EXPECT_TRUE(s.neverupdate);
    EXPECT_TRUE(s.makeComputerLocallyDiscoverable);
}

}  // namespace
