// The subtitle archive: packing cuesplit's files, reading its result file,
// and getSubtitleInfo with the real cuesplit and with stand-ins that fail.
#include "sub_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "cfg.h"
#include "files.h"
#include "sub_extract.h"
#include "subtitle_files.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder named after itself and the process, emptied first, so leftovers of
// an earlier run cannot satisfy an existence check.
std::string scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(BRENLA_TEST_TMP) + "/sub_" + info->name() + "_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads it.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The 33 numbers of a header.
std::vector<long> fields(const std::string& data) {
    std::vector<long> out;
    std::istringstream in(data.substr(0, kSubArchiveHeaderBytes));
    // std::stol skips the leading blanks of each 8-wide field and stops at the trailing newline of
    // the last one; at most kSubArchiveFields values are taken.
    for (std::string f; std::getline(in, f, ',') && out.size() < kSubArchiveFields;) out.push_back(std::stol(f));
    return out;
}

std::string track(int i) { return "WEBVTT\n\n1\n00:00:01.000 --> 00:00:03.000\nTrack " + std::to_string(i) + "\n\n"; }

TEST(SubArchive, TwoTracksGiveTheirOffsetsTheEndAndZeros) {
    std::string dir = scratch(), prefix = dir + "/sub";
    put(prefix + ".lang", "Subtitle 1\nen\n");
    put(prefix + "_0.webvtt", track(0));
    put(prefix + "_1.webvtt", track(1) + track(1));
    ASSERT_TRUE(sub_archive(prefix, 2));
    EXPECT_FALSE(fs::exists(dir + "/tmp.archive"));
    std::string packed = slurp(dir + "/sub.archive");
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);  // zlib, default level
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x9c);
    std::string data = inflateAll(packed);
    // The 331-byte header is followed by the labels; "Subtitle 1\nen\n" is 14 bytes, so the first
    // track starts at 345 and each later one one track length further.
    long lang = 331, t0 = lang + 14, t1 = t0 + static_cast<long>(track(0).size());
    long end = t1 + static_cast<long>(2 * track(1).size());
    // Each field is right-aligned in 8 characters and followed by ", "; for example, t0 = 345
    // becomes "     345, ".
    std::string header = "       2,      331, " + std::string(8 - std::to_string(t0).size(), ' ') +
                         std::to_string(t0) + ", ";
    EXPECT_EQ(data.substr(0, header.size()), header);
    std::vector<long> want(kSubArchiveFields, 0);
    // The 33 fields are the count, the labels' start, one start per track and the end offset; all
    // the remaining fields stay 0.
    want[0] = 2, want[1] = lang, want[2] = t0, want[3] = t1, want[4] = end;
    EXPECT_EQ(fields(data), want);
    EXPECT_EQ(data.size(), static_cast<size_t>(end));
    // Byte 330 is the newline closing the header, so the labels start exactly at 331.
    EXPECT_EQ(data[kSubArchiveHeaderBytes - 1], '\n');
    EXPECT_EQ(data.substr(331), "Subtitle 1\nen\n" + track(0) + track(1) + track(1));
}

// Each case: the tracks cuesplit left (nullopt: missing), the offset limit,
// and what the packer must make of them.
TEST(SubArchive, PackingCases) {
    // n is the count given to the packer, tracks the files written, labels whether a .lang file
    // exists, limit the largest offset allowed, and made whether an archive must result.
    struct Case {
        const char* name;
        int n;
        std::vector<std::optional<std::string>> tracks;
        bool labels;
        uint64_t limit;
        bool made;
    };
    std::vector<std::optional<std::string>> thirtyOne;
    for (int i = 0; i < 31; ++i) thirtyOne.push_back(track(i));
    // The end of a one-track archive: 331 header bytes, 4 label bytes and the track; a limit equal
    // to it is accepted, one byte less is refused.
    const uint64_t small = 331 + 4 + track(0).size();
    const Case cases[] = {
        {"all 31: no end field", 31, thirtyOne, true, kSubArchiveMaxOffset, true},
        {"a missing track adds nothing", 3, {track(0), std::nullopt, track(2)}, true, kSubArchiveMaxOffset, true},
        {"no labels: nothing made", 1, {track(0)}, false, kSubArchiveMaxOffset, false},
        {"end exactly at the limit", 1, {track(0)}, true, small, true},
        {"one byte past the limit", 1, {track(0)}, true, small - 1, false},
        {"more than 31 are cut to 31", 40, thirtyOne, true, kSubArchiveMaxOffset, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = scratch(), prefix = dir + "/sub";
        if (c.labels) put(prefix + ".lang", "ab\n\n");
        // The expected body always starts with the labels; in the case without labels this never
        // gets compared, since nothing is made.
        std::string body = "ab\n\n";
        std::vector<long> starts;
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            // The start is recorded before a missing track is skipped, so a missing track gets the
            // same start as the next one, which makes it zero bytes long.
            starts.push_back(331 + static_cast<long>(body.size()));
            if (!c.tracks[i]) continue;
            put(prefix + "_" + std::to_string(i) + ".webvtt", *c.tracks[i]);
            body += *c.tracks[i];
        }
        ASSERT_EQ(sub_archive(prefix, c.n, c.limit), c.made);
        EXPECT_FALSE(fs::exists(dir + "/tmp.archive"));
        if (!c.made) {
            EXPECT_FALSE(fs::exists(dir + "/sub.archive"));
            continue;
        }
        std::string data = inflateAll(slurp(dir + "/sub.archive"));
        // Counts above 31 are cut to 31, as in the 40-track case.
        int n = std::min(c.n, 31);
        std::vector<long> want(kSubArchiveFields, 0);
        want[0] = n;
        want[1] = 331;
        for (int i = 0; i < n; ++i) want[2 + i] = starts[i];
        // With 31 tracks, 2 + 31 fills all 33 fields, so there is no room for an end field.
        if (n + 2 < kSubArchiveFields) want[2 + n] = 331 + static_cast<long>(body.size());
        EXPECT_EQ(fields(data), want);
        EXPECT_EQ(data.substr(331), body);
    }
}

TEST(SubArchive, ResultFileReading) {
    const struct {
        const char* text;
        int count;
    } cases[] = {{"3\n", 3}, {"40", 31}, {"31\n", 31}, {"-3", 0}, {"x", 0}, {"", 0}, {" 7 tracks", 7},
                 {"99999999999999999999", 31}, {"0\n", 0}};
    std::string dir = scratch();
    for (const auto& c : cases) {
        EXPECT_EQ(parseSubtitleCount(c.text), c.count) << c.text;
        put(dir + "/r", c.text);
        // Reading from a file must give the same count as parsing the text; a file that does not
        // exist gives 0.
        EXPECT_EQ(readSubtitleCount(dir + "/r"), c.count) << c.text;
    }
    EXPECT_EQ(readSubtitleCount(dir + "/missing"), 0);
}

// ---- getSubtitleInfo --------------------------------------------------------

class SubtitleInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // Without both tools in the build the whole fixture is skipped, not failed.
        for (const char* tool : {"cuesplit", "plaincap"})
            if (!fs::exists(std::string(BRENLA_BIN_DIR) + "/" + tool)) GTEST_SKIP() << tool << " not built";
        dir_ = scratch();
        // A blank in the temporary folder: the result path goes to cuesplit
        // as it is, the others percent-encoded.
        tmp_ = dir_ + "/tmp dir";
        fs::create_directories(tmp_);
        // Pointing env.TMPDIR at this folder puts getSubtitleInfo's work folder where the test can
        // check its name and that it is removed afterwards.
        pcfgDef("env.TMPDIR", PCFG_TEXT, nullptr)->setText(tmp_);
        fs::create_directories(dir_ + "/films");
        video_ = dir_ + "/films/Long film.mp4";
        put(video_, "not really a video");
        put(dir_ + "/films/Long film.en.srt", srtCues("English line"));
        put(dir_ + "/films/Long film.de.srt", srtCues("Deutsche Zeile"));
    }
    // The "cuesplit" setting decides which program getSubtitleInfo runs, so each case can swap in
    // its own.
    void useTool(const std::string& path) { pcfgDef("cuesplit", PCFG_TEXT, nullptr)->setText(path); }
    // A stand-in for cuesplit: a shell script body ($2 prefix encoded, $4 result file).
    std::string fakeTool(const std::string& body) {
        // The counter gives each fake tool its own file name, so the cases of one test never
        // overwrite a script another case still uses.
        std::string path = dir_ + "/fake_cuesplit" + std::to_string(++fakes_);
        put(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    bool tmpIsEmpty() const { return fs::is_empty(tmp_); }

    std::string dir_, tmp_, video_;
    int fakes_ = 0;
};

TEST_F(SubtitleInfo, RealCuesplitTracksArePackedAndTheFolderGoesWithTheHandle) {
    useTool(std::string(BRENLA_BIN_DIR) + "/cuesplit");
    FFmpegInfo info{};
    std::string folder;
    {
        SubtitleArchive a = getSubtitleInfo(video_, info);
        ASSERT_EQ(a.count, 2);
        EXPECT_EQ(info.subtitleCount, 2u);
        folder = a.folder.path();
        // An rfind from position 0 that returns 0 means the folder name starts with the temporary
        // folder followed by "sub".
        EXPECT_EQ(folder.rfind(tmp_ + "/sub", 0), 0u) << folder;
        std::string data = inflateAll(slurp(a.path));
        std::vector<long> f = fields(data);
        ASSERT_EQ(f.size(), 33u);
        EXPECT_EQ(f[0], 2);
        // The labels are the bytes between the first two offsets, one language per line in the
        // order the sidecar files are found.
        EXPECT_EQ(data.substr(f[1], f[2] - f[1]), "de\nen\n");  // folder order: .de before .en
        EXPECT_NE(data.substr(f[2], f[3] - f[2]).find("Deutsche Zeile 1"), std::string::npos);
        EXPECT_NE(data.substr(f[3], f[4] - f[3]).find("English line 60"), std::string::npos);
        EXPECT_EQ(f[4], static_cast<long>(data.size()));
        std::string target = dir_ + "/tdb/aa/bb/cc/dd_sub.archive";
        // None of the folders above the target exist beforehand, so a true result means placeAt
        // made them.
        EXPECT_TRUE(a.placeAt(target));
        EXPECT_EQ(inflateAll(slurp(target)), data);
    }
    // The work folder belongs to the handle and disappears with it.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(SubtitleInfo, NoArchiveGivesNoTracks) {
    const struct {
        const char* name;
        std::string tool;
    } cases[] = {
        {"missing tool", dir_ + "/no such cuesplit"},
        {"no result file", fakeTool("exit 0")},
        {"a count but no labels or tracks", fakeTool("printf '2\\n' > \"$4\"")},
        {"a negative count", fakeTool("printf -- '-3\\n' > \"$4\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useTool(c.tool);
        FFmpegInfo info{};
        // A nonzero starting value shows that getSubtitleInfo resets the count rather than leaving
        // it untouched.
        info.subtitleCount = 9;
        SubtitleArchive a = getSubtitleInfo(video_, info);
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(info.subtitleCount, 0u);
        // A handle without an archive has nothing to place, and must leave no file at the target.
        EXPECT_FALSE(a.placeAt(dir_ + "/target"));
        EXPECT_FALSE(fs::exists(dir_ + "/target"));
    }
    EXPECT_TRUE(tmpIsEmpty());
}

}  // namespace
