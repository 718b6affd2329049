// cuesplit run as a program over folders of videos and subtitle files made here.
#include <unistd.h>

#include "subtitle_test_util.h"

namespace {

using namespace subtest;

// A SubRip text whose WebVTT form is well above the 4000 bytes a track needs
// (80 cues), or well below it (3 cues).
std::string srtTrack(const std::string& tag, int cues = 80) {
    // Cue i runs from second 2i to 2i + 0.9 and carries the tag and its own index; for i = 79, s =
    // 158 gives "00:02:38,000 --> 00:02:38,900", so 80 cues span 160 seconds.
    std::string out;
    for (int i = 0; i < cues; ++i) {
        int s = i * 2;
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,900\nTrack %s line %d with words\n\n",
                      i + 1, s / 60, s % 60, s / 60, s % 60, tag.c_str(), i);
        out += buf;
    }
    return out;
}

// The tag of the track a WebVTT file was made from.
std::string trackOf(const std::string& vtt) {
    // Assumes each cue's text appears after "<b>Track " in the WebVTT output; a file without it
    // yields "?", which never matches a real tag.
    size_t at = vtt.find("<b>Track ");
    if (at == std::string::npos) return "?";
    at += 9;
    return vtt.substr(at, vtt.find(' ', at) - at);
}

struct Split {
    int exitCode;
    std::string output;
    bool hasResult;
    std::string result;
    // hasResult records whether the result file exists at all, so an empty result can be told
    // apart from an unwritten one.
    std::vector<std::string> labels;  // the ".lang" lines; empty when there is none
    bool hasLang;
};

Split cuesplit(const std::string& program, const std::string& video, const std::string& prefix,
               const std::string& type, const std::string& result,
               const std::vector<std::string>& env = {}, const std::string& cwd = {}) {
    // Only the video and the prefix go through enc; type and result reach cuesplit exactly as
    // given.
    ToolRun r = run({program, enc(video), enc(prefix), type, result}, env, cwd);
    // A relative result name is resolved against cwd when the test runs cuesplit in another
    // folder, and against the test's own folder otherwise.
    std::string resultPath = result[0] == '/' || cwd.empty() ? result : cwd + "/" + result;
    Split s{r.exitCode, r.output, fs::exists(resultPath), readFile(resultPath), {}, false};
    s.hasLang = fs::exists(prefix + ".lang");
    // Labels are read only when the ".lang" file exists, so an empty labels vector is ambiguous
    // without hasLang.
    if (s.hasLang) s.labels = lines(readFile(prefix + ".lang"));
    return s;
}

// An MKV with a tiny video and one SubRip track per entry of `cues`.
bool makeMkv(const std::string& path, const std::vector<int>& cues, const std::string& dir) {
    // Input 0 is a one-second, one-frame-per-second black 32x32 picture from the lavfi colour
    // source.
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                                     "-i", "color=c=black:s=32x32:d=1:r=1"};
    for (size_t i = 0; i < cues.size(); ++i) {
        std::string srt = dir + "/mux" + std::to_string(i) + ".srt";
        // Subtitle input i + 1 is tagged with the text of i, which trackOf later recovers to tell
        // which muxed track a WebVTT file came from.
        writeFile(srt, srtTrack(std::to_string(i), cues[i]));
        argv.insert(argv.end(), {"-i", srt});
    }
    // The bound is inclusive because inputs number one more than the tracks: the video plus one
    // per subtitle file.
    for (size_t i = 0; i <= cues.size(); ++i) argv.insert(argv.end(), {"-map", std::to_string(i)});
    argv.insert(argv.end(), {"-c:v", "ffv1", "-c:s", "srt", path});
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(2);
    auto r = os::runProcess(argv, opts);
    // The temporary SubRip files are removed whether or not ffmpeg succeeded.
    for (size_t i = 0; i < cues.size(); ++i) fs::remove(dir + "/mux" + std::to_string(i) + ".srt");
    // The failure is recorded here with ffmpeg's output, and the returned flag lets the caller
    // stop with ASSERT_TRUE.
    EXPECT_TRUE(r.ok()) << r.output;
    return r.ok();
}

using Cuesplit = ToolTest;

TEST_F(Cuesplit, SidecarLabelsOrderAndNumberReuse) {
    std::string root = scratch("sidecars");
    std::string videos = root + "/My Videos";
    fs::create_directories(videos + "/Subs");
    writeFile(videos + "/Film.mkv", "");  // no tracks of its own
    writeFile(videos + "/Film.en.srt", srtTrack("en"));
    writeFile(videos + "/Film.x_fr.srt", srtTrack("x_fr"));
    writeFile(videos + "/Film_fr.srt", srtTrack("_fr"));
    writeFile(videos + "/Film.YIFY.srt", srtTrack("YIFY"));
    writeFile(videos + "/Film.q_r~s.srt", srtTrack("q_r~s"));
    writeFile(videos + "/Film.tiny.srt", srtTrack("tiny", 3));  // too small to count
    writeFile(videos + "/Film.zero.srt", "");
    writeFile(videos + "/Other.srt", srtTrack("other"));
    writeFile(videos + "/Film.SRT", srtTrack("upper"));
    writeFile(videos + "/Subs/Film.de.srt", srtTrack("de"));
    std::string out = root + "/out";
    fs::create_directories(out);
    // The result file name is used as it stands, '%' and all.
    std::string result = out + "/tmp%41.sub1";

    auto s = cuesplit(bin("cuesplit"), videos + "/Film.mkv", out + "/sub", "1", result);
    EXPECT_EQ(s.exitCode, 0) << s.output;
    ASSERT_TRUE(s.hasResult);
    // Six counted tracks: the tiny and empty files do not count, and "Other.srt" and the
    // upper-case "Film.SRT" do not match.
    EXPECT_EQ(s.result, "6\n");
    // Folder order by name; the tiny track's number goes to the next one.
    const std::vector<std::string> labels = {"Subtitle 1", "en", "s", "fr", "Subtitle 5", "de"};
    // Sorting is by bytes: "Film.YIFY" precedes "Film.en", and "Film.x_fr" precedes "Film_fr"
    // because '.' sorts before '_'.
    const std::vector<std::string> sources = {"YIFY", "en", "q_r~s", "x_fr", "_fr", "de"};
    EXPECT_EQ(s.labels, labels);
    for (size_t n = 0; n < sources.size(); ++n) {
        std::string vtt = readFile(out + "/sub_" + std::to_string(n) + ".webvtt");
        // Each file must begin with a header that reports all 80 cues.
        EXPECT_EQ(vtt.rfind("total =       80,", 0), 0u) << "track " << n << " has its index";
        EXPECT_EQ(trackOf(vtt), sources[n]) << "track " << n;
    }
    EXPECT_FALSE(fs::exists(out + "/sub_6.webvtt"));
}

// TMPDIR points at an empty folder and cuesplit runs in its own folder, so any leftover working
// file shows up in one of them.
TEST_F(Cuesplit, SegmentModeWritesPlaylistsAndLeavesNoWorkingFiles) {
    std::string root = scratch("segments");
    std::string cwd = root + "/cwd";
    std::string tmp = root + "/tmp";
    std::string out = root + "/out";
    for (const auto& d : {cwd, tmp, out}) fs::create_directories(d);
    writeFile(root + "/Film.avi", "");
    writeFile(root + "/Film.en.srt", srtTrack("en"));
    writeFile(root + "/Film.tiny.srt", srtTrack("tiny", 3));

    auto s = cuesplit(bin("cuesplit"), root + "/Film.avi", out + "/seg", "0", "result",
                      {"TMPDIR=" + tmp}, cwd);
    EXPECT_EQ(s.exitCode, 0) << s.output;
    EXPECT_EQ(s.result, "1\n");
    EXPECT_EQ(s.labels, std::vector<std::string>{"en"});
    std::string playlist = readFile(out + "/seg_0.m3u8");
    ASSERT_FALSE(playlist.empty());
    int pieces = 0;
    for (const auto& line : lines(playlist)) {
        if (line.empty() || line[0] == '#') continue;
        ++pieces;
        EXPECT_TRUE(fs::exists(out + "/" + line)) << line;
    }
    EXPECT_EQ(pieces, 6);  // 80 cues, 2 s apart: 160 s in 30-second pieces
    // In segment mode a track becomes a playlist and its pieces; no whole WebVTT file is left.
    EXPECT_FALSE(fs::exists(out + "/seg_0.webvtt"));
    EXPECT_FALSE(fs::exists(out + "/seg_1.m3u8")) << "a track that does not count is not cut";
    // Only the result file in the current folder; the private working folder is gone.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(cwd)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"result"});
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Cuesplit, ResultIsWrittenWithoutTracks) {
    std::string root = scratch("none");
    writeFile(root + "/Film.avi", "");
    writeFile(root + "/Other.srt", srtTrack("other"));
    writeFile(root + "/Film.SRT", srtTrack("upper"));
    // A stale "sub.lang" from an earlier run must be gone afterwards, since the run finds no
    // track.
    writeFile(root + "/sub.lang", "stale\n");
    auto s = cuesplit(bin("cuesplit"), root + "/Film.avi", root + "/sub", "1", root + "/res");
    EXPECT_EQ(s.exitCode, 0) << s.output;
    EXPECT_TRUE(s.hasResult);
    EXPECT_EQ(s.result, "0\n");
    EXPECT_FALSE(s.hasLang);
    EXPECT_FALSE(fs::exists(root + "/sub_0.webvtt"));
}

TEST_F(Cuesplit, UsageAndMissingFolder) {
    std::string root = scratch("errors");
    ToolRun r = run({bin("cuesplit"), "a", "b", "1"}, {}, {}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output,
              "Usage: cuesplit <source videofile> <destination directory/file_prefix> <type> "
              "<result_filename>\n");

    // The folder name holds a space, and since it does not exist, no result file may be written.
    auto s = cuesplit(bin("cuesplit"), root + "/gone away/Film.mkv", root + "/sub", "1",
                      root + "/res");
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.output, "Cannot open directory '" + root + "/gone away'\n");
    EXPECT_FALSE(s.hasResult);
}

// A folder holding cuesplit and its helpers beside an ffmpeg that decodes its
// arguments like ours and prints its stream lines in the given form.
std::string toolFolder(const std::string& root, bool dotted) {
    std::string dir = root + "/bin";
    fs::create_directories(dir);
    for (const char* p : {"cuesplit", "plaincap", "captionmill"})
        fs::copy_file(bin(p), dir + "/" + p, fs::copy_options::overwrite_existing);
    // When dotted, sed turns "Stream #0:2" into "Stream #0.2[0x2]", so cuesplit sees the older
    // stream line form.
    std::string rewrite = dotted ? R"SH( | sed -E 's/Stream #0:([0-9]+)/Stream #0.\1[0x\1]/')SH" : "";
    // The script turns '+' into a space and each "%XX" into its byte; called with exactly two
    // arguments it prints the real ffmpeg's stream listing and exits 1, otherwise it hands over to
    // the real ffmpeg.
    writeFile(dir + "/ffmpeg", std::string(R"SH(#!/bin/bash
dec() { local s="${1//+/ }"; printf '%b' "${s//%/\\x}"; }
args=()
for a in "$@"; do args+=("$(dec "$a")"); done
if [ $# -eq 2 ]; then /usr/bin/ffmpeg -hide_banner "${args[@]}" 2>&1)SH") + rewrite +
                                 R"SH(; exit 1; fi
exec /usr/bin/ffmpeg "${args[@]}"
)SH");
    // Adds the owner's execute bit so the copied script can run as ffmpeg.
    fs::permissions(dir + "/ffmpeg", fs::perms::owner_all, fs::perm_options::add);
    return dir;
}

TEST_F(Cuesplit, EmbeddedSubripTracksFromBothStreamLineForms) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no /usr/bin/ffmpeg";
    struct Case {
        bool dotted;      // "Stream #0.2[0x2]:" or "Stream #0:2:"
        const char* ext;  // the extension is compared without case
    };
    // The second case also checks that an upper-case "MKV" extension is accepted.
    for (const Case& k : {Case{true, "mkv"}, Case{false, "MKV"}}) {
        SCOPED_TRACE(k.dotted ? "#0.N[0xID]" : "#0:N");
        std::string root = scratch("embedded");
        std::string tools = toolFolder(root, k.dotted);
        std::string videos = root + "/My Videos";
        fs::create_directories(videos);
        std::string video = videos + "/My Film." + k.ext;
        // Five tracks; the second is too small, so tracks 0, 2 and 3 are kept
        // and the fifth is never extracted.
        ASSERT_TRUE(makeMkv(video, {80, 3, 80, 80, 80}, root));
        writeFile(videos + "/My Film.en.srt", srtTrack("en"));

        auto s = cuesplit(tools + "/cuesplit", video, root + "/sub", "1", root + "/res");
        EXPECT_EQ(s.exitCode, 0) << s.output;
        // Three embedded tracks plus the "en" sidecar; embedded tracks come first and get numbered
        // labels.
        EXPECT_EQ(s.result, "4\n");
        EXPECT_EQ(s.labels,
                  (std::vector<std::string>{"Subtitle 1", "Subtitle 2", "Subtitle 3", "en"}));
        // The tags are the muxed track indexes, so the skipped second track (tag "1") must not
        // appear.
        const char* sources[] = {"0", "2", "3", "en"};
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(trackOf(readFile(root + "/sub_" + std::to_string(n) + ".webvtt")),
                      sources[n])
                << "track " << n;
    }
}

TEST_F(Cuesplit, EmbeddedTracksThroughTheFfmpegFront) {
    // Runs the installed cuesplit, which goes through the built ffmpeg front rather than a script
    // made here.
    if (!fs::exists(BRENLA_BIN_DIR "/ffmpeg")) GTEST_SKIP() << "the ffmpeg front is not built";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no /usr/bin/ffmpeg";
    std::string root = scratch("front");
    std::string video = root + "/A Film.mkv";
    ASSERT_TRUE(makeMkv(video, {80, 80, 80, 80, 80}, root));
    auto s = cuesplit(bin("cuesplit"), video, root + "/sub", "1", root + "/res");
    EXPECT_EQ(s.exitCode, 0) << s.output;
    // Five 80-cue tracks are muxed, yet only three may come out, and no fourth file may exist.
    EXPECT_EQ(s.result, "3\n");
    EXPECT_EQ(s.labels, (std::vector<std::string>{"Subtitle 1", "Subtitle 2", "Subtitle 3"}));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(trackOf(readFile(root + "/sub_" + std::to_string(n) + ".webvtt")),
                  std::to_string(n));
    EXPECT_FALSE(fs::exists(root + "/sub_3.webvtt"));
}

}  // namespace
