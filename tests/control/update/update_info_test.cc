/*
 * Tests the update decisions that need no network: version comparison, parsing of a downloaded
 * update description, whether the automatic check runs or an update is required, and the choice of
 * update channel and URL. It also tests the removal of earlier installers from a folder. Each test
 * walks a case table and reports the failing row. Scratch folders from the shared test helpers
 * hold the log, config and installer files that the code under test reads or deletes.
 */
#include "update_check.h"
#include "update_info.h"

#include <gtest/gtest.h>

#include "logger.h"
#include "scratch.h"
#include "vx_cnf.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateVersion, ComparedNumberByNumber) {
    struct Case {
        const char* own;
        const char* offered;
        bool newer;
    } cases[] = {
        {"1.2.10.0", "1.2.9.9", false},  // 10 > 9: numbers, not text
        {"1.2.10.0", "1.3.0.0", true},
        {"1.2.10.0", "1.2.10.0", false},
        {"1.2.10.0", "1.2.10.1", true},
        {"1.2.10.0", "2.0.0.0", true},
        {"1.2.10.0", "0.9.99.99", false},
        {"1.2.10.0", "", false},          // a missing version reads as 0.0.0.0
        {"1.2.10.0", "abc", false},
        {"1.0.0.0", "1.0.1", true},       // reading stops at the first missing number
        {"1.0.0.0", "1.0.0.0 beta", false},
        {"1.0.0.0", "1.0.0.1x", true},
        {"1.0.0.0", "99999999999999999999.0.0.0", true},  // held at the int range, not wrapped
        {"0.0.0.0", "-1.0.0.0", false},
    };
    // The offered version comes first and the running version second; equal versions are not
    // newer.
    for (const auto& c : cases) EXPECT_EQ(ctl::IsNewerVersion(c.offered, c.own), c.newer) << c.own << " vs " << c.offered;
    // Trailing numbers that are absent are filled with zeros.
    EXPECT_EQ(ctl::ParseVersion("1.2"), (ctl::Version{1, 2, 0, 0}));
}

// A description is accepted only if it is a JSON object with these parts: a url using https (in
// any letter case) with no blanks, a bare filename with no folder, backslash, leading dot or dash,
// or line break that ends in the installer package suffix, and a filesize that is a positive whole
// number.
TEST(UpdateInfo, OnlyDescriptionsThatCanBeActedOnSafely) {
    const std::string url = "\"url\":\"https://dl.example/x/Brenla_2.0.0.0_installer.deb\"";
    const std::string name = "\"filename\":\"Brenla_2.0.0.0_installer.deb\"";
    const std::string size = "\"filesize\":123456";
    // The members are joined into one object, and a comma goes before each member except the
    // first, since until then out holds only the brace.
    auto desc = [](std::initializer_list<std::string> members) {
        std::string out = "{";
        for (const auto& m : members) out += (out.size() > 1 ? "," : "") + m;
        return out + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"a whole description", desc({"\"version\":\"2.0.0.0\"", name, url, size}), true},
        {"no version: offered as 0.0.0.0", desc({name, url, size}), true},
        {"HTTP", desc({name, "\"url\":\"http://dl.example/Brenla_installer.deb\"", size}), false},
        {"HTTPS in capitals", desc({name, "\"url\":\"HTTPS://dl.example/Brenla_installer.deb\"", size}), true},
        {"FTP", desc({name, "\"url\":\"ftp://dl.example/Brenla_installer.deb\"", size}), false},
        {"a file URL", desc({name, "\"url\":\"file:///etc/passwd\"", size}), false},
        {"a url with a blank", desc({name, "\"url\":\"https://dl.example/a b.deb\"", size}), false},
        {"a folder in the name", desc({"\"filename\":\"x/Brenla_installer.deb\"", url, size}), false},
        {"an absolute name", desc({"\"filename\":\"/tmp/Brenla_installer.deb\"", url, size}), false},
        {"a parent in the name", desc({"\"filename\":\"..Brenla_installer.deb\"", url, size}), false},
        {"a backslash", desc({"\"filename\":\"..\\\\Brenla_installer.deb\"", url, size}), false},
        {"a hidden name", desc({"\"filename\":\".Brenla_installer.deb\"", url, size}), false},
        {"an option for a name", desc({"\"filename\":\"-Brenla_installer.deb\"", url, size}), false},
        {"a line break", desc({"\"filename\":\"Brenla\\n_installer.deb\"", url, size}), false},
        {"no package", desc({"\"filename\":\"Brenla_installer.sh\"", url, size}), false},
        {"no size", desc({name, url}), false},
        {"size zero", desc({name, url, "\"filesize\":0"}), false},
        {"a negative size", desc({name, url, "\"filesize\":-5"}), false},
        {"a size as text", desc({name, url, "\"filesize\":\"123\""}), false},
        {"a fractional size", desc({name, url, "\"filesize\":12.5"}), false},
        {"a number for a name", desc({"\"filename\":5", url, size}), false},
        {"not JSON", "<html>503</html>", false},
        {"a JSON array", "[1,2]", false},
        {"empty", "", false},
        {"nesting past the reader's limit", std::string(5000, '[') + std::string(5000, ']'), false},
    };
    for (const auto& c : cases) {
        ctl::UpdateInfo info;
        std::string why;
        EXPECT_EQ(ctl::ParseUpdateInfo(c.text, &info, &why), c.ok) << c.what << ": " << c.text;
        // Every rejection must also say why.
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
    ctl::UpdateInfo info;
    // The reason pointer may be null when the caller does not want it.
    ASSERT_TRUE(ctl::ParseUpdateInfo(desc({"\"version\":\"2.0.0.0\"", name, url, size}), &info, nullptr));
    EXPECT_EQ(info.version, "2.0.0.0");
    EXPECT_EQ(info.filename, "Brenla_2.0.0.0_installer.deb");
    EXPECT_EQ(info.url, "https://dl.example/x/Brenla_2.0.0.0_installer.deb");
    EXPECT_EQ(info.filesize, 123456u);
    ASSERT_TRUE(ctl::ParseUpdateInfo(desc({name, url, size}), &info, nullptr));
    EXPECT_EQ(info.version, "0.0.0.0");
}

// In these cases state 1 allows the automatic check unless "never" is set, states 2 and 3 make an
// update required whatever "never" says, and state 0 does neither.
TEST(UpdateState, AutomaticCheckAndRequiredUpdate) {
    std::string dir = scratchFolder();
    ctl::CLogger log(dir);
    struct Case {
        bool never;
        int state;
        bool check, required;
    } cases[] = {
        {false, 1, true, false},
        {true, 1, false, false},
        {false, 2, false, true},  // required: offered at sign-in, not by the automatic check
        {true, 2, false, true},   // "never" does not stop a required update
        {false, 3, false, true},
        {false, 0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctl::AutomaticCheckWanted(c.never, c.state, &log), c.check) << c.never << " " << c.state;
        EXPECT_EQ(ctl::UpdateRequired(c.state), c.required) << c.state;
    }
    log.Close();
    // Only the "never" case writes this line, and checking after Close makes sure it was flushed.
    EXPECT_NE(slurp(dir + "/Brenla.log").find("[Normal]Don't show update again."), std::string::npos);
}

// A test-channel line must start at the beginning of a line and be exactly "#show" and a value of
// 1, 2 or 3. It may end in LF, CRLF or the end of the file. A leading blank, trailing text or the
// value 4 fails.
TEST(UpdateCheck, ChannelUrlAndOldInstallers) {
    std::string dir = scratchFolder();
    struct Case {
        const char* cnf;
        bool test;
    } cases[] = {{"httpPort 0\n", false},         {"#show 1\n", true},       {"a 1\n#show 2\r\n", true},
                 {"#show 3", true},               {"#show 4\n", false},      {" #show 2\n", false},
                 {"#show 2 x\n", false}};
    for (const auto& c : cases) {
        spill(dir + "/vx.cnf", c.cnf);
        ctl::VxCnf cnf(dir + "/vx.cnf");
        EXPECT_EQ(ctl::UsesTestChannel(cnf), c.test) << c.cnf;
    }
    // The channel picks the path segment, and the number becomes the skq query value.
    EXPECT_EQ(ctl::UpdateUrl("https://h:1", false, 42), "https://h:1/pcapp/update.json?skq=42");
    EXPECT_EQ(ctl::UpdateUrl("https://h:1", true, 7), "https://h:1/pcbjtest/update.json?skq=7");
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ctl::DefaultUpdateBase().rfind("https://", 0), 0u);

    for (const char* n : {"Brenla_1.0.0.1_installer.deb", "Brenla_installer.deb", "Brenla.deb", "Other_installer.deb",
                          "Brenla_1_installer.deb.part", "config.json"})
        spill(dir + "/" + n, "x");
    // Only the names that start with the program's prefix and end exactly in "_installer.deb" go,
    // which is two of the six; a ".part" file or another prefix stays.
    EXPECT_EQ(ctl::RemoveOldInstallers(dir, nullptr), 2);
    for (const char* gone : {"Brenla_1.0.0.1_installer.deb", "Brenla_installer.deb"}) EXPECT_FALSE(fs::exists(dir + "/" + gone));
    for (const char* kept : {"Brenla.deb", "Other_installer.deb", "Brenla_1_installer.deb.part", "config.json"})
        EXPECT_TRUE(fs::exists(dir + "/" + kept)) << kept;
}

}  // namespace
