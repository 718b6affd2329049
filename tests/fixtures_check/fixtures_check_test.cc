// Checks the generated media library against the promises of
// tests/fixtures/README.md, reading it with ffprobe and exiv2 rather than with
// any code of ours, so a fixture that drifts fails here and not as a puzzling
// fault in some other test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Runs ffprobe and exiv2 as child processes through run(), which captures their standard output,
// and turns the JSON or key-value text into jsoncpp values and maps. Parameterised gtest suites
// then compare those with fixed case tables (LayoutCase, TagCase, PhotoCase), each naming one file
// under kLib. nameOf turns that file into the test name, and the PrintTo overloads print it in
// failure messages. Subtitle checks skip the tools: they read the files directly and convert them
// with iconv, to compare with the UTF-8 reference kSrt.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Root of the generated library; every path in the tables below is relative to it.
const fs::path kLib = BRENLA_FIXTURE_DIR;
// ffprobe is run from this fixed path, while exiv2 in exif() is found through the PATH search that
// posix_spawnp performs.
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

struct RunResult {
    int exitCode = -1;  // -1: could not start or ended by a signal
    std::string out;
};

// Runs argv[0] (searched on PATH) with its standard output read through a
// pipe; standard error stays the test's, so tool complaints show in the log.
RunResult run(const std::vector<std::string>& argv) {
    // exitCode starts at -1, so each early return reports a failed start; a failed pipe2 returns
    // quietly, a failed spawn also records a test failure.
    RunResult result;
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; dup2 gives it a fresh descriptor 1 without
    // that flag, so only its standard output stays joined to the write end.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, which is why rc is what goes
    // to strerror below; environ hands the child the test's own environment.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading: while any copy stays open, the read loop
    // never sees end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return result;
    }
    char buf[65536];
    // Drains the pipe fully before waitpid, so a child writing more than the pipe holds is never
    // left blocked while the parent waits. Interrupted reads are retried; end of file or any other
    // error ends the loop.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            result.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit sets exitCode; death by a signal leaves the -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string readFile(const fs::path& p) {
    // Binary mode keeps CR and byte-order-mark bytes untouched for the byte-exact subtitle checks;
    // a file that cannot be opened yields an empty string, so callers fail on content.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Json::Value probe(const std::vector<std::string>& extra, const fs::path& file) {
    // -v error keeps ffprobe quiet except for errors, which go to the inherited standard error,
    // leaving only the JSON report on the pipe.
    std::vector<std::string> argv = {kFfprobe, "-v", "error", "-print_format", "json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    RunResult r = run(argv);
    // These are EXPECTs, not ASSERTs, so the caller still gets a value; lookups on a null result
    // read as empty strings and zero sizes that fail the callers' own checks.
    EXPECT_EQ(r.exitCode, 0) << "ffprobe " << file;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(r.out);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << file << ": " << errors;
    return root;
}

Json::Value probeStreams(const fs::path& file) {
    // format carries format_name, duration and container tags; streams carries codec details and
    // per-stream tags.
    return probe({"-show_streams", "-show_format"}, file);
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The tags of a file as ffprobe names them, lower-cased; Ogg keeps its tags on
// the stream, the other formats on the container.
std::map<std::string, std::string> tagsOf(const Json::Value& probed) {
    // Names are lower-cased so the same tag spelt TITLE by one format and title by another lands
    // on one key.
    std::map<std::string, std::string> tags;
    auto add = [&](const Json::Value& t) {
        for (const auto& name : t.getMemberNames()) tags[lower(name)] = t[name].asString();
    };
    // Container tags go in first and audio-stream tags second, so on a shared name the stream
    // value wins. Cover-art streams are skipped: their own comment and title tags would otherwise
    // mix into the track's.
    add(probed["format"]["tags"]);
    for (const auto& s : probed["streams"])
        if (s["codec_type"].asString() == "audio") add(s["tags"]);
    return tags;
}

// Every file the README lists. Their names are part of the contract too.
const char* const kFiles[] = {
    "music/Harbour Songs/01 Morning Light.mp3",
    "music/Harbour Songs/02 Tide and Stone.mp3",
    "music/Night Drives/cover.jpg",
    "music/Night Drives/01 Neon Avenue.m4a",
    "music/Night Drives/02 Afterglow.flac",
    "music/loose/Field Recording.wav",
    "music/loose/Rain on Glass.ogg",
    "music/loose/untagged.mp3",
    "music/loose/back cover first.mp3",
    "video/clip.mp4",
    "video/clip faststart.mp4",
    "video/two audio.mp4",
    "video/broadcast.ts",
    "video/Film/Film.mkv",
    "video/Film/Film.en.srt",
    "video/Film/Film.x_fr.srt",
    "video/Film/Film_fr.srt",
    "video/Film/Film.YIFY.srt",
    "video/Film/Subs/Film.de.srt",
    "video/Film/Other.srt",
    "video/Film/Film.SRT",
    "photos/2021/IMG_0001.jpg",
    "photos/2021/IMG_0002.jpg",
    "photos/2021/IMG_0003.jpg",
    "photos/2021/IMG_0004.jpg",
    "photos/2021/no exif.jpg",
    "photos/2021/future.jpg",
    "photos/large/4000x3000.jpg",
    "photos/large/2000x3000.jpg",
    "photos/small/small 320x240.jpg",
    "subs/utf8.srt",
    "subs/utf8 bom.srt",
    "subs/utf16le.srt",
    "subs/utf16be.srt",
    "subs/cp1252.srt",
    "subs/crlf.srt",
    "subs/utf8.ass",
    "subs/utf16le.ass",
    "subs/cp1252.ass",
    "odd names/Caf\u00e9 \"Ol\u00e9\" l'\u00e9t\u00e9.mp3",
    "odd names/rock + roll 100% & more.mp3",
    "odd names/it's a \"clip\".mp4",
    "odd names/it's a \"clip\".srt",
    "odd names/\u00c9t\u00e9 \u00e0 Z\u00fcrich.jpg",
};

TEST(FixtureLibrary, EveryListedFileExistsWithTheFixedTime) {
    // The stamp must exist beside the media too; it is not in kFiles, so its size and time are not
    // checked.
    EXPECT_TRUE(fs::is_regular_file(kLib / ".fixtures-stamp"));
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        struct stat st {};
        // A missing file ends the whole test here, since the checks after it would only repeat the
        // failure.
        ASSERT_EQ(stat((kLib / name).c_str(), &st), 0) << "missing";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 0);
        // Every listed file must carry exactly this one modification time, compared in whole
        // seconds.
        EXPECT_EQ(st.st_mtime, 1677672000);
    }
    // Byte copies and exact sizes that tests compare against.
    EXPECT_EQ(fs::file_size(kLib / "music/loose/Field Recording.wav"), 88244u);
    // The odd-name files must be byte-identical to the plain-named originals, so only the name
    // differs between them.
    EXPECT_EQ(readFile(kLib / "odd names/it's a \"clip\".mp4"), readFile(kLib / "video/clip.mp4"));
    EXPECT_EQ(readFile(kLib / "odd names/rock + roll 100% & more.mp3"),
              readFile(kLib / "music/loose/untagged.mp3"));
}

// The top-level MP4 box types in file order, with each size checked against
// what remains.
std::vector<std::string> topLevelBoxes(const std::string& mp4) {
    // Walks boxes from offset 0: each starts with a 4-byte big-endian size and a 4-byte type, and
    // the next box begins size bytes later.
    std::vector<std::string> boxes;
    size_t at = 0;
    // at never passes the end, because the check below refuses any size larger than what remains,
    // so this subtraction cannot wrap; under 8 trailing bytes end the walk.
    while (mp4.size() - at >= 8) {
        auto byte = [&](size_t i) {
            return static_cast<uint64_t>(static_cast<unsigned char>(mp4[at + i]));
        };
        // byte() widens to 64 bits before shifting, so byte(0) << 24 cannot overflow an int.
        // Example: bytes 00 00 00 20 then "ftyp" give size 32, type ftyp, next box at offset 32.
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // A 32-bit size of 1 means a 64-bit size follows the type; with fewer than 16 bytes left,
        // size stays 1 and is rejected below.
        if (size == 1 && mp4.size() - at >= 16) {
            size = 0;
            for (size_t i = 8; i < 16; ++i) size = size << 8 | byte(i);
        }
        // A size under 8 (0 included) or past the end turns the whole result into one marker entry
        // that no expected list matches.
        if (size < 8 || size > mp4.size() - at) return {"<bad box size>"};
        boxes.push_back(mp4.substr(at + 4, 4));
        at += size;
    }
    return boxes;
}

TEST(FixtureLibrary, FaststartCopyMovesTheIndexInFront) {
    using Boxes = std::vector<std::string>;
    // Both files hold the same four top-level boxes; only the place of moov relative to mdat
    // differs.
    EXPECT_EQ(topLevelBoxes(readFile(kLib / "video/clip.mp4")),
              (Boxes{"ftyp", "free", "mdat", "moov"}));
    EXPECT_EQ(topLevelBoxes(readFile(kLib / "video/clip faststart.mp4")),
              (Boxes{"ftyp", "moov", "free", "mdat"}));
}

struct StreamWant {
    std::string type;                  // codec_type
    std::string codec;                 // codec_name
    int width = 0, height = 0;         // video; 0: not checked
    int sampleRate = 0, channels = 0;  // audio; 0: not checked
    // Always compared, so a non-cover stream must have attached_pic 0 and a cover must have 1.
    bool attachedPic = false;
    std::map<std::string, std::string> tags;  // stream tags that must be there
};

struct LayoutCase {
    std::string file;
    std::string format;  // one of the names in format_name
    // Inclusive bounds on the container duration in seconds.
    double minSeconds, maxSeconds;
    // In ffprobe's stream order; the test pairs them by index, so order counts as well as number.
    std::vector<StreamWant> streams;
};

// Readable case names and failure messages: the file the case is about.
std::string caseName(const std::string& file) {
    std::string name;
    // Each byte that is not an ASCII letter or digit becomes '_', as gtest parameter names allow
    // only those: "video/clip faststart.mp4" gives "video_clip_faststart_mp4", and every byte of a
    // multi-byte UTF-8 character gives its own '_'.
    for (unsigned char c : file) name += std::isalnum(c) ? static_cast<char>(c) : '_';
    return name;
}
template <class Case>
std::string nameOf(const testing::TestParamInfo<Case>& info) {
    // The name generator of every suite below, so two files in one suite must differ in more than
    // punctuation.
    return caseName(info.param.file);
}
// gtest finds this overload by argument-dependent lookup and prints just the file name of a
// failing case.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.file; }

StreamWant video(const char* codec, int w, int h, std::map<std::string, std::string> tags = {}) {
    return {"video", codec, w, h, 0, 0, false, std::move(tags)};
}
StreamWant audio(const char* codec, int rate, int ch,
                 std::map<std::string, std::string> tags = {}) {
    return {"audio", codec, 0, 0, rate, ch, false, std::move(tags)};
}
StreamWant cover(const char* codec, std::map<std::string, std::string> tags = {}) {
    // Each cover is expected at 300x300 and flagged as an attached picture.
    return {"video", codec, 300, 300, 0, 0, true, std::move(tags)};
}
StreamWant subtitle(const char* codec, const char* lang, const char* title) {
    // A subtitle stream must carry both a language and a title tag.
    return {"subtitle", codec, 0, 0, 0, 0, false, {{"language", lang}, {"title", title}}};
}

class FixtureStreams : public testing::TestWithParam<LayoutCase> {};

TEST_P(FixtureStreams, MatchesReadme) {
    const LayoutCase& c = GetParam();
    Json::Value p = probeStreams(kLib / c.file);
    // Commas on both sides make the search match whole entries only: a format_name of
    // "mov,mp4,m4a" becomes ",mov,mp4,m4a,", which contains ",mp4," but not ",mp,".
    std::string formats = "," + p["format"]["format_name"].asString() + ",";
    EXPECT_NE(formats.find("," + c.format + ","), std::string::npos) << formats;
    // Duration arrives as a string; when it is absent, the default "0" falls below every case's
    // minimum, so the case fails.
    double seconds = std::stod(p["format"].get("duration", "0").asString());
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LE(seconds, c.maxSeconds);
    const Json::Value& streams = p["streams"];
    // Fatal, because the loop below indexes c.streams by the probed index.
    ASSERT_EQ(streams.size(), c.streams.size());
    for (Json::ArrayIndex i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const Json::Value& s = streams[i];
        const StreamWant& w = c.streams[i];
        EXPECT_EQ(s["codec_type"].asString(), w.type);
        EXPECT_EQ(s["codec_name"].asString(), w.codec);
        if (w.width) {
            EXPECT_EQ(s["width"].asInt(), w.width);
            EXPECT_EQ(s["height"].asInt(), w.height);
        }
        if (w.sampleRate) {
            // sample_rate arrives as a string, so 44100 is compared as "44100".
            EXPECT_EQ(s["sample_rate"].asString(), std::to_string(w.sampleRate));
            EXPECT_EQ(s["channels"].asInt(), w.channels);
        }
        EXPECT_EQ(s["disposition"]["attached_pic"].asInt(), w.attachedPic ? 1 : 0);
        // Only the listed tags are compared; a missing one reads as "" and fails, and extra stream
        // tags are allowed.
        for (const auto& [key, value] : w.tags) EXPECT_EQ(s["tags"][key].asString(), value) << key;
    }
}

// In Film.mkv the two SubRip tracks sit at indices 2 and 3, the indices the packet test further
// down selects.
INSTANTIATE_TEST_SUITE_P(
    Fixture, FixtureStreams,
    testing::Values(
        LayoutCase{"video/clip.mp4",
                   "mp4",
                   4.99,
                   5.01,
                   {video("h264", 320, 240), audio("aac", 44100, 2, {{"language", "eng"}})}},
        LayoutCase{"video/clip faststart.mp4",
                   "mp4",
                   4.99,
                   5.01,
                   {video("h264", 320, 240), audio("aac", 44100, 2, {{"language", "eng"}})}},
        LayoutCase{"video/two audio.mp4",
                   "mp4",
                   3.99,
                   4.01,
                   {video("h264", 320, 240), audio("aac", 48000, 2, {{"language", "eng"}}),
                    audio("mp3", 44100, 1, {{"language", "spa"}})}},
        LayoutCase{"video/broadcast.ts",
                   "mpegts",
                   3.9,
                   4.2,
                   {video("mpeg2video", 320, 240), audio("mp2", 48000, 2)}},
        LayoutCase{"video/Film/Film.mkv",
                   "matroska",
                   600.5,
                   611,
                   {video("h264", 160, 120), audio("aac", 16000, 1, {{"language", "eng"}}),
                    subtitle("subrip", "eng", "English"), subtitle("subrip", "spa", "Espa\u00f1ol"),
                    subtitle("ass", "fre", "Fran\u00e7ais (ASS)")}},
        LayoutCase{"music/Harbour Songs/01 Morning Light.mp3",
                   "mp3",
                   2.95,
                   3.1,
                   {audio("mp3", 44100, 1),
                    cover("mjpeg", {{"comment", "Cover (front)"}, {"title", "Album cover"}})}},
        LayoutCase{"music/Harbour Songs/02 Tide and Stone.mp3",
                   "mp3",
                   186.5,
                   187.5,
                   {audio("mp3", 8000, 1)}},
        LayoutCase{"music/Night Drives/01 Neon Avenue.m4a",
                   "m4a",
                   2.95,
                   3.1,
                   {audio("aac", 44100, 2), cover("mjpeg")}},
        LayoutCase{
            "music/Night Drives/02 Afterglow.flac", "flac", 2.99, 3.01, {audio("flac", 44100, 1)}},
        LayoutCase{
            "music/loose/Field Recording.wav", "wav", 1.999, 2.001, {audio("pcm_s16le", 22050, 1)}},
        LayoutCase{"music/loose/Rain on Glass.ogg", "ogg", 2.95, 3.05, {audio("vorbis", 44100, 1)}},
        LayoutCase{"music/loose/untagged.mp3", "mp3", 1.95, 2.1, {audio("mp3", 44100, 1)}},
        LayoutCase{"music/loose/back cover first.mp3",
                   "mp3",
                   1.95,
                   2.1,
                   {audio("mp3", 44100, 1), cover("mjpeg", {{"comment", "Cover (back)"}}),
                    cover("mjpeg", {{"comment", "Cover (front)"}})}},
        LayoutCase{"odd names/Caf\u00e9 \"Ol\u00e9\" l'\u00e9t\u00e9.mp3",
                   "mp3",
                   1.95,
                   2.1,
                   {audio("mp3", 44100, 1), cover("png", {{"comment", "Cover (front)"}})}}),
    nameOf<LayoutCase>);

struct TagCase {
    std::string file;
    std::map<std::string, std::string> tags;  // ffprobe's generic names
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.file; }

class FixtureTags : public testing::TestWithParam<TagCase> {};

TEST_P(FixtureTags, MatchReadme) {
    const TagCase& c = GetParam();
    auto tags = tagsOf(probeStreams(kLib / c.file));
    // tags[key] inserts "" for a missing tag, so the expected empty album_artist of back cover
    // first.mp3 passes when the tag is absent or empty.
    for (const auto& [key, value] : c.tags) EXPECT_EQ(tags[key], value) << key;
    // No expectations means no tags at all except encoder; the insertions above cannot add any,
    // since that loop ran zero times.
    if (c.tags.empty()) {
        tags.erase("encoder");
        // gtest builds the message only on failure, so begin() is dereferenced only when the map
        // holds an entry, and it names the first unexpected tag.
        EXPECT_TRUE(tags.empty()) << tags.begin()->first;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixture, FixtureTags,
                         testing::Values(TagCase{"music/Harbour Songs/01 Morning Light.mp3",
                                                 {{"title", "Morning Light"},
                                                  {"artist", "Aster Vale"},
                                                  {"album_artist", "Aster Vale"},
                                                  {"album", "Harbour Songs"},
                                                  {"date", "2019"},
                                                  {"track", "1/2"},
                                                  {"disc", "1/1"},
                                                  {"genre", "Folk"},
                                                  {"comment", "Recorded at the harbour"}}},
                                         TagCase{"music/Harbour Songs/02 Tide and Stone.mp3",
                                                 {{"title", "Tide and Stone"},
                                                  {"artist", "Aster Vale"},
                                                  {"album_artist", "Aster Vale"},
                                                  {"album", "Harbour Songs"},
                                                  {"date", "2019"},
                                                  {"track", "2/2"},
                                                  {"disc", "1/1"},
                                                  {"genre", "Folk"}}},
                                         TagCase{"music/Night Drives/01 Neon Avenue.m4a",
                                                 {{"title", "Neon Avenue"},
                                                  {"artist", "the lights of town"},
                                                  {"album_artist", "Various Artists"},
                                                  {"album", "Night Drives"},
                                                  {"date", "2021"},
                                                  {"track", "1/2"},
                                                  {"disc", "1/1"},
                                                  {"genre", "Synthwave"},
                                                  {"compilation", "1"}}},
                                         TagCase{"music/Night Drives/02 Afterglow.flac",
                                                 {{"title", "Afterglow"},
                                                  {"artist", "Mira Solen"},
                                                  {"album_artist", "Various Artists"},
                                                  {"album", "Night Drives"},
                                                  {"date", "2021"},
                                                  {"track", "2"},
                                                  {"disc", "1"},
                                                  {"genre", "Electronic"}}},
                                         TagCase{"music/loose/Rain on Glass.ogg",
                                                 {{"title", "Rain on Glass"},
                                                  {"artist", "Aster Vale"},
                                                  {"album_artist", "Aster Vale"},
                                                  {"album", "Weather"},
                                                  {"date", "2020"},
                                                  {"track", "3"},
                                                  {"genre", "Ambient"}}},
                                         TagCase{"music/loose/back cover first.mp3",
                                                 {{"title", "Back Cover First"},
                                                  {"artist", "Aster Vale"},
                                                  {"album", "Liner Notes"},
                                                  {"date", "2018"},
                                                  {"track", "1"},
                                                  {"genre", "Folk"},
                                                  {"album_artist", ""}}},
                                         TagCase{
                                             "odd names/Caf\u00e9 \"Ol\u00e9\" l'\u00e9t\u00e9.mp3",
                                             {{"title", "Caf\u00e9 \"Ol\u00e9\""},
                                              {"artist", "Zo\u00eb \u00c5ngstr\u00f6m"},
                                              {"album_artist", "Zo\u00eb \u00c5ngstr\u00f6m"},
                                              {"album", "L'\u00e9t\u00e9 \u00e0 Z\u00fcrich"},
                                              {"date", "2022"},
                                              {"track", "7"},
                                              {"genre", "Chanson fran\u00e7aise"}}},
                                         TagCase{"music/loose/untagged.mp3", {}},
                                         TagCase{"music/loose/Field Recording.wav", {}}),
                         nameOf<TagCase>);

// exiv2 -Pkv prints "key   value" lines.
std::map<std::string, std::string> exif(const fs::path& file) {
    // Each -K below limits output to one key, so only these nine keys can ever reach the map.
    std::vector<std::string> argv = {"exiv2", "-q", "-Pkv"};
    // Exif.Image.DateTime and the GPS keys are queried even for cases that expect none, so their
    // presence shows up as extra entries and fails the map equality in the photo test.
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Image.Orientation",
                            "Exif.Photo.DateTimeOriginal", "Exif.Image.DateTime",
                            "Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLatitude",
                            "Exif.GPSInfo.GPSLongitudeRef", "Exif.GPSInfo.GPSLongitude"}) {
        argv.push_back("-K");
        argv.push_back(key);
    }
    argv.push_back(file.string());
    // The exit code is not checked; the map holds only the keys exiv2 printed.
    RunResult r = run(argv);
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The key runs up to the first space and the value starts after the padding:
        // "Exif.Image.Make    Fixcam" gives key Exif.Image.Make, value Fixcam. A line with no
        // space is skipped.
        auto gap = line.find(' ');
        if (gap == std::string::npos) continue;
        auto value = line.find_first_not_of(' ', gap);
        values[line.substr(0, gap)] = value == std::string::npos ? "" : line.substr(value);
    }
    return values;
}

struct PhotoCase {
    std::string file;
    int width, height;
    // Sizes from 80000 to 120000 bytes fail in both branches.
    bool large;               // above 120000 bytes, else below 80000
    std::string orientation;  // empty: no EXIF at all
    std::string taken;
    std::string latRef, lat, lonRef, lon;  // empty: no GPS
};

PhotoCase photo(std::string file, int width, int height, bool large, std::string orientation = "",
                std::string taken = "", std::string latRef = "", std::string lat = "",
                std::string lonRef = "", std::string lon = "") {
    // Trailing arguments default to empty, so a case can stop after orientation (no EXIF) or after
    // the date (EXIF without GPS).
    return {std::move(file),
            width,
            height,
            large,
            std::move(orientation),
            std::move(taken),
            std::move(latRef),
            std::move(lat),
            std::move(lonRef),
            std::move(lon)};
}

void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.file; }

class FixturePhotos : public testing::TestWithParam<PhotoCase> {};

TEST_P(FixturePhotos, MatchReadme) {
    const PhotoCase& c = GetParam();
    const fs::path file = kLib / c.file;
    auto bytes = fs::file_size(file);
    if (c.large)
        EXPECT_GT(bytes, 120000u);
    else
        EXPECT_LT(bytes, 80000u);

    Json::Value p = probeStreams(file);
    // Each JPEG must probe as exactly one mjpeg stream of the listed pixel size.
    ASSERT_EQ(p["streams"].size(), 1u);
    EXPECT_EQ(p["streams"][0]["codec_name"].asString(), "mjpeg");
    EXPECT_EQ(p["streams"][0]["width"].asInt(), c.width);
    EXPECT_EQ(p["streams"][0]["height"].asInt(), c.height);

    auto e = exif(file);
    // An empty orientation means none of the nine queried keys may appear; as with tags, begin()
    // in the message is reached only on failure.
    if (c.orientation.empty()) {
        EXPECT_TRUE(e.empty()) << e.begin()->first;
        return;
    }
    std::map<std::string, std::string> want = {
        {"Exif.Image.Make", "Fixcam"},
        {"Exif.Image.Model", "Fixcam FX-100"},
        {"Exif.Image.Orientation", c.orientation},
        {"Exif.Photo.DateTimeOriginal", c.taken},
    };
    // The four GPS keys are expected together or not at all, decided by the latitude reference
    // alone.
    if (!c.latRef.empty()) {
        want["Exif.GPSInfo.GPSLatitudeRef"] = c.latRef;
        want["Exif.GPSInfo.GPSLatitude"] = c.lat;
        want["Exif.GPSInfo.GPSLongitudeRef"] = c.lonRef;
        want["Exif.GPSInfo.GPSLongitude"] = c.lon;
    }
    EXPECT_EQ(e, want);  // no Exif.Image.DateTime, no GPS where none is promised
}

// cover.jpg from the music folder is checked here too: a small 300x300 JPEG without EXIF, the size
// cover() expects of embedded art.
INSTANTIATE_TEST_SUITE_P(
    Fixture, FixturePhotos,
    testing::Values(
        photo("photos/2021/IMG_0001.jpg", 1600, 1200, true, "1", "2021:07:14 09:30:00", "N",
              "48/1 51/1 2964/100", "E", "2/1 17/1 4020/100"),
        photo("photos/2021/IMG_0002.jpg", 1600, 1200, true, "6", "2021:08:01 18:05:30", "S",
              "22/1 57/1 684/100", "W", "43/1 12/1 3780/100"),
        photo("photos/2021/IMG_0003.jpg", 1600, 1200, true, "3", "2021:09:10 12:00:00"),
        photo("photos/2021/IMG_0004.jpg", 1600, 1200, true, "8", "2021:10:31 23:59:59"),
        photo("photos/2021/no exif.jpg", 1600, 1200, true, ""),
        photo("photos/2021/future.jpg", 1600, 1200, true, "1", "2099:12:31 23:59:59"),
        photo("photos/large/4000x3000.jpg", 4000, 3000, true, "1", "2022:05:20 10:15:00"),
        photo("photos/large/2000x3000.jpg", 2000, 3000, true, "1", "2022:05:20 10:16:00"),
        photo("photos/small/small 320x240.jpg", 320, 240, false, "1", "2021:07:14 09:31:00"),
        photo("odd names/\u00c9t\u00e9 \u00e0 Z\u00fcrich.jpg", 1600, 1200, true, "1",
              "2022:08:15 16:45:00"),
        photo("music/Night Drives/cover.jpg", 300, 300, false, "")),
    nameOf<PhotoCase>);

// subs/utf8.srt must equal this byte for byte. The second cue's end time has a dot before the
// milliseconds where the others have a comma, so the fixture must keep that byte.
const char kSrt[] =
    "1\n00:00:01,000 --> 00:00:03,500\nCaf\u00e9 au lait, s'il vous pla\u00eet.\n\n"
    "2\n00:01:02,500 --> 00:01:04.250\n\u00c7a co\u00fbte 5 \u20ac, une \u0153uvre d'art !\n\n"
    "3\n00:02:00,000 --> 00:02:02,000\nSe\u00f1or M\u00fcller isst Cr\u00e8me br\u00fbl\u00e9e.\n"
    "\u00bfD\u00f3nde est\u00e1 la ni\u00f1a?\n\n";

std::string toUtf8(const std::string& bytes, const char* from) {
    // One iconv call converts the whole input; a failure returns a marker string instead of
    // throwing, so EXPECT_EQ shows a readable mismatch.
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv_open failed>";
    // in is a writable copy because iconv advances a non-const pointer; out gets four bytes per
    // input byte plus 16 (10 bytes in, 56 of room). That is more than UTF-8 needs for any charset
    // used here.
    std::string in = bytes, out(bytes.size() * 4 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // -1 covers invalid or truncated input and lack of output room alike.
    if (rc == static_cast<size_t>(-1)) return "<not " + std::string(from) + ">";
    // ol is the unused room, so this trims out to the bytes written.
    out.resize(out.size() - ol);
    return out;
}

TEST(FixtureSubtitles, EveryEncodingCarriesTheSameText) {
    const std::string srt = readFile(kLib / "subs/utf8.srt");
    const std::string ass = readFile(kLib / "subs/utf8.ass");
    EXPECT_EQ(srt, kSrt);
    EXPECT_NE(
        ass.find("Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,{\\i1}Hello{\\i0}\\Nworld\n"),
        std::string::npos);

    struct Case {
        const char* file;
        // Expected leading bytes; empty for the CP1252 files, where comparing zero bytes always
        // matches.
        std::string bom;
        const char* charset;
        // Refers to srt or ass, which outlive the loop.
        const std::string& text;
    };
    const Case cases[] = {
        {"subs/utf8 bom.srt", "\xef\xbb\xbf", "UTF-8", srt},
        {"subs/utf16le.srt", "\xff\xfe", "UTF-16LE", srt},
        {"subs/utf16be.srt", "\xfe\xff", "UTF-16BE", srt},
        {"subs/cp1252.srt", "", "CP1252", srt},
        {"subs/utf16le.ass", "\xff\xfe", "UTF-16LE", ass},
        {"subs/cp1252.ass", "", "CP1252", ass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = readFile(kLib / c.file);
        // The mark is stripped before conversion: given an explicit byte order, iconv keeps a
        // leading mark as a character and the result would not match.
        ASSERT_EQ(bytes.compare(0, c.bom.size(), c.bom), 0) << "byte-order mark";
        EXPECT_EQ(toUtf8(bytes.substr(c.bom.size()), c.charset), c.text);
    }
    // Single bytes where CP1252 and ISO-8859-1 differ.
    std::string cp = readFile(kLib / "subs/cp1252.srt");
    EXPECT_NE(cp.find("5 \x80, une \x9c"), std::string::npos);

    // crlf.srt must be utf8.srt with every line ending as CR LF: each CR must precede an LF and is
    // dropped, each LF must follow a CR, and the rebuilt text must equal srt.
    std::string crlf = readFile(kLib / "subs/crlf.srt"), unix;
    for (size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\r') {
            // At the last byte, operator[] at size() yields the terminating null, so a trailing
            // lone CR fails this check.
            EXPECT_EQ(crlf[i + 1], '\n');
            continue;
        }
        if (crlf[i] == '\n') {
            EXPECT_EQ(crlf[i - 1], '\r');
        }
        unix += crlf[i];
    }
    EXPECT_EQ(unix, srt);
}

TEST(FixtureSubtitles, FilmTracksAndSidecarsHaveHundredCuesAtExactTimes) {
    // Embedded SubRip tracks: no start shift from the audio encoder's priming.
    for (const char* stream : {"2", "3"}) {
        SCOPED_TRACE(std::string("stream ") + stream);
        Json::Value p =
            probe({"-select_streams", stream, "-show_packets"}, kLib / "video/Film/Film.mkv");
        const Json::Value& packets = p["packets"];
        ASSERT_EQ(packets.size(), 100u);
        // Times arrive as six-decimal strings. Cue 1 starts at 1 s and lasts 2 s; cue 100 starts
        // at 595 s, the 00:09:55,000 of the sidecars' last cue (9 × 60 + 55).
        EXPECT_EQ(packets[0u]["pts_time"].asString(), "1.000000");
        EXPECT_EQ(packets[0u]["duration_time"].asString(), "2.000000");
        EXPECT_EQ(packets[99u]["pts_time"].asString(), "595.000000");
    }
    // Each sidecar has its own line text, so the words show which file was read.
    const std::pair<const char*, const char*> sidecars[] = {
        {"video/Film/Film.en.srt", "English sidecar"},
        {"video/Film/Film.x_fr.srt", "Ligne fran\u00e7aise"},
        {"video/Film/Film_fr.srt", "Ligne sans \u00e9tiquette"},
        {"video/Film/Film.YIFY.srt", "Release group line"},
        {"video/Film/Subs/Film.de.srt", "Deutsche Zeile, sch\u00f6n"},
        {"video/Film/Other.srt", "Other film"},
        {"video/Film/Film.SRT", "Upper-case extension"},
    };
    for (const auto& [file, text] : sidecars) {
        SCOPED_TRACE(file);
        std::string s = readFile(kLib / file);
        // Cue text is the phrase plus the cue number: "English sidecar 1" in cue 1, "English
        // sidecar 100" in cue 100.
        std::string first = std::string("1\n00:00:01,000 --> 00:00:03,000\n") + text + " 1\n\n";
        std::string last = std::string("100\n00:09:55,000 --> 00:09:57,000\n") + text + " 100\n\n";
        EXPECT_EQ(s.compare(0, first.size(), first), 0);
        // Fatal, since s.size() - last.size() below would wrap for a shorter file.
        ASSERT_GE(s.size(), last.size());
        EXPECT_EQ(s.compare(s.size() - last.size(), last.size(), last), 0);
    }
}

}  // namespace
