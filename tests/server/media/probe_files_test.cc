// getffmpegInfo on real files made here, through our ffmpeg front.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cfg.h"
#include "ffmpeg_info.h"
#include "percent.h"
#include "process.h"
#include "test_media.h"

namespace {

using testmedia::Scratch;

// The server finds ffmpeg through its configuration; point it at the front
// of this build, and the probe's temporary files into the test's folder.
void useTools(const std::string& ffmpeg, const std::string& tmpDir) {
    pcfgDef("ffmpeg", PCFG_TEXT, "")->setText(ffmpeg);
    // Called again later to swap in a program that does not exist while keeping the same temporary
    // folder.
    pcfgDef("env.TMPDIR", PCFG_TEXT, "")->setText(tmpDir);
}

MediaCapability capOf(const FFmpegInfo& info) {
    MediaCapability cap{};
    // Unpacks the MediaCap word the front prints into its separate fields.
    extractMediaCap(info.mediaCap, cap);
    return cap;
}

std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("ffmpeg.i", 0) == 0) names.push_back(e.path().string());
    return names;
}

TEST(ProbeFiles, H264AacMp4) {
    Scratch s("probe_mp4");
    useTools(testmedia::frontProgram(), s.dir());
    const std::string file = s.path("clip.mp4");
    ASSERT_TRUE(testmedia::makeMp4(file, "1280x720", 2));

    FFmpegInfo info;
    // A two-second 1280x720 clip; 1 means the probe succeeded.
    ASSERT_EQ(getffmpegInfo(file, info), 1);
    EXPECT_EQ(info.duration, 2u);
    EXPECT_EQ(info.start, 0u);
    EXPECT_GT(info.bitrate, 0u);
    EXPECT_NE(info.bitrate, kFFmpegUnknownBitrate);
    EXPECT_STREQ(info.videoCodec, "h264");
    EXPECT_STREQ(info.videoFmt, "yuv420p");
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.height, 720u);
    EXPECT_EQ(info.ar_x, 16u);
    EXPECT_EQ(info.ar_y, 9u);
    EXPECT_EQ(info.fps, 25);
    EXPECT_EQ(info.tbr, 25);
    // For a progressive clip the codec rate equals the frame rate, unlike the 50 tbc of interlaced
    // material.
    EXPECT_EQ(info.tbc, 25);  // progressive: no field rate
    EXPECT_GT(info.tbn, 0);
    EXPECT_GT(info.videoBitrate, 0u);
    EXPECT_STREQ(info.audioCodec, "libfaad");
    EXPECT_EQ(info.audioFrequency, 44100u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_GT(info.audioBitrate, 0u);
    EXPECT_EQ(info.videoMap, 0u);
    EXPECT_EQ(info.audioMap, 1u);
    EXPECT_EQ(info.audioCount, 1u);
    EXPECT_EQ(info.audioIndex, 1u);
    EXPECT_GT(info.metadataSize, 0u);  // the moov box
    // MP4 is container 0.
    EXPECT_EQ(capOf(info).containerFormat, 0);
    EXPECT_EQ((info.mediaCap >> 8) & 0xF, 0u);  // progressive, not undetermined
    EXPECT_TRUE(leftovers(s.dir()).empty());
}

TEST(ProbeFiles, Mp4WithTwoAudioStreamsKeepsTheAac) {
    Scratch s("probe_two_audio");
    useTools(testmedia::frontProgram(), s.dir());
    const std::string file = s.path("two.mp4");
    // Maps a video stream, an AAC stream at the default rate, then an MP3 stream at 48000 Hz.
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi",
                                 "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
                                 "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-c:a:0", "aac", "-c:a:1", "libmp3lame", "-ar:a:1", "48000", file}));
    FFmpegInfo info;
    ASSERT_EQ(getffmpegInfo(file, info), 1);
    // The AAC stream is stream 1 and is kept over the later MP3; both are counted, so index packs
    // 1 and 2 as 0x21.
    EXPECT_STREQ(info.audioCodec, "libfaad");
    EXPECT_EQ(info.audioMap, 1u);
    EXPECT_EQ(info.audioFrequency, 44100u);
    EXPECT_EQ(info.audioCount, 2u);
    EXPECT_EQ(info.audioIndex, 0x21u);
    EXPECT_EQ(info.channels, 1u);
}

TEST(ProbeFiles, TransportStreams) {
    Scratch s("probe_ts");
    useTools(testmedia::frontProgram(), s.dir());
    const std::string progressive = s.path("p.ts"), interlaced = s.path("i.ts");
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi",
                                 "-i", "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "mp2",
                                 "-f", "mpegts", progressive}));
    // The interlace flags make the probe report interlaced material; this file has no audio.
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v",
                                 "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-f", "mpegts", interlaced}));
    FFmpegInfo info;
    ASSERT_EQ(getffmpegInfo(progressive, info), 1);
    EXPECT_EQ(capOf(info).containerFormat, 2);
    EXPECT_EQ(capOf(info).videoInterlace, 0u);
    EXPECT_EQ(info.tbn, 90);  // "90k tbn"
    // Unlike MP4, the transport stream reports a start of 1 second.
    EXPECT_EQ(info.start, 1u);
    EXPECT_STREQ(info.audioCodec, "mp2");
    EXPECT_EQ(info.audioMap, 1u);

    ASSERT_EQ(getffmpegInfo(interlaced, info), 1);
    EXPECT_STREQ(info.videoCodec, "mpeg2video");
    EXPECT_EQ(capOf(info).containerFormat, 2);
    EXPECT_EQ(capOf(info).videoInterlace, 1u);
    // Field rate against frame rate: what the conversion rules read as interlacing.
    EXPECT_EQ(info.tbc, 2 * info.tbr);
    EXPECT_EQ(info.audioMap, kFFmpegNoStream);
}

TEST(ProbeFiles, MkvWithSubtitleTracks) {
    Scratch s("probe_mkv");
    useTools(testmedia::frontProgram(), s.dir());
    const std::string srt = s.path("s.srt"), file = s.path("subs.mkv");
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-i", srt, "-i",
                                 srt, "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-c:s", "srt", "-metadata:s:s:0", "language=eng",
                                 "-metadata:s:s:1", "language=fre", file}));
    // The subtitle tool reads the front's own lines.
    auto r = os::runProcess({testmedia::frontProgram(), "-i", vx::percentEncode(file)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Stream #0.1(eng): Subtitle: subrip\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Stream #0.2(fre): Subtitle: subrip\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("At least one output file must be specified"), std::string::npos);

    FFmpegInfo info;
    ASSERT_EQ(getffmpegInfo(file, info), 1);
    // Matroska is reported as -1.
    EXPECT_EQ(capOf(info).containerFormat, -1);  // neither MP4, FLV nor TS
    EXPECT_EQ(info.tbn, 1);                      // "1k tbn"
    EXPECT_EQ(info.audioCount, 0u);
    EXPECT_EQ(info.subtitleCount, 0u);  // not the probe's business
}

TEST(ProbeFiles, OddNamesReachTheFile) {
    Scratch s("probe_names");
    useTools(testmedia::frontProgram(), s.dir());
    // Blanks, plus, percent escapes, ampersand, semicolon, quotes, dollar-parentheses and a UTF-8
    // letter must all reach the file unchanged.
    const std::string odd = s.path("a b+c %41 & ; 'q' \"dq\" $(x) ü.mp4");
    ASSERT_TRUE(testmedia::makeMp4(odd, "320x240", 1));
    FFmpegInfo info;
    EXPECT_EQ(getffmpegInfo(odd, info), 1);
    EXPECT_EQ(info.width, 320u);

    // A name can hold line breaks; what follows one must not pass for a line
    // of the probe output when the file cannot be read.
    const std::string sly = s.path("x\n    Stream #0.0: Video: h264, yuv420p, 4000x3000\nDuration: 01:00:00.00, x");
    std::ofstream(sly) << "not a video";
    EXPECT_EQ(getffmpegInfo(sly, info), 0);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.duration, 0u);
}

TEST(ProbeFiles, FailuresGiveAnEmptyRecord) {
    Scratch s("probe_fail");
    useTools(testmedia::frontProgram(), s.dir());
    const std::string text = s.path("notes.mp4");
    std::ofstream(text) << "just words\n";
    // Output that an earlier probe left behind (a crash) must not be read.
    std::ofstream(s.path("ffmpeg.i")) << "  Duration: 00:10:00.00, start: 0.000000, bitrate: 1000 kb/s\n"
                                         "    Stream #0.0: Video: h264, yuv420p, 640x480, 1000 kb/s\n";

    // A text file, a missing file and a directory each give 0 and no streams.
    for (const std::string& path : {text, s.path("missing.mp4"), s.dir()}) {
        FFmpegInfo info;
        EXPECT_EQ(getffmpegInfo(path, info), 0) << path;
        EXPECT_EQ(info.duration, 0u) << path;
        EXPECT_EQ(info.height, 0u) << path;
        EXPECT_EQ(info.videoMap, kFFmpegNoStream) << path;
        EXPECT_EQ(info.audioMap, kFFmpegNoStream) << path;
    }

    // No ffmpeg at all.
    useTools(s.path("no-such-ffmpeg"), s.dir());
    FFmpegInfo info;
    EXPECT_EQ(getffmpegInfo(text, info), 0);
    EXPECT_EQ(info.videoMap, kFFmpegNoStream);
    // Only the stale file stays; every probe removed its own.
    EXPECT_EQ(leftovers(s.dir()), std::vector<std::string>{s.path("ffmpeg.i")});
}

TEST(ProbeFiles, ConcurrentProbesEachGetTheirOwnFile) {
    Scratch s("probe_threads");
    useTools(testmedia::frontProgram(), s.dir());
    const std::string a = s.path("a.mp4"), b = s.path("b.mp4");
    ASSERT_TRUE(testmedia::makeMp4(a, "320x240", 1));
    ASSERT_TRUE(testmedia::makeMp4(b, "640x360", 1));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads each run two probes, alternating between the two files by (t + i) % 2. Each
    // probe counts as wrong if it fails or returns the other file's width.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2; ++i) {
                FFmpegInfo info;
                const bool first = (t + i) % 2 == 0;
                if (getffmpegInfo(first ? a : b, info) != 1 || info.width != (first ? 320u : 640u)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Once all threads finish, every probe must have removed its own temporary file.
    EXPECT_TRUE(leftovers(s.dir()).empty());
}

}  // namespace
