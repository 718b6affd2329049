// The probe parser on recorded probe text in the customised build's words.
#include "ffmpeg_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vxpkt.h"

namespace {

// 1048576 bytes; 10 * kMiB is the file size these tests use for estimating a missing duration.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A probe transcript: the header lines, then the given stream lines.
std::string probeText(const std::string& duration, const std::string& streams,
                      const std::string& mediaCap = "00000000") {
    // streams is spliced straight in front of "MediaCap:", so it must end with '\n' when it is not
    // empty. The last line is what the tool prints when given no output file.
    return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x.mp4':\n"
           "  Duration: " + duration + "\n" + streams + "MediaCap: " + mediaCap +
           "\nAt least one output file must be specified\n";
}

// 1280x720, DAR 16:9, 1000 kb/s, 25 fps, 50 tbc; "1k tbn" reads as 1.
const char* kVideo720 =
    "    Stream #0.0(und): Video: h264, yuv420p, 1280x720 [PAR 1:1 DAR 16:9], 1000 kb/s, 25 fps, 25 tbr, 1k tbn, 50 tbc\n";

TEST(ProbeTokens, GetTokenSplitsInPlace) {
    char line[] = "  Duration: 00:00:01.00, start: 0.5";
    char* tok;
    // getToken skips leading separators and blanks, ends the token in place with a NUL and returns
    // the position after it. Here the spaces are skipped and "Duration" ends at ':'.
    char* p = getToken(line, &tok, " :");
    EXPECT_STREQ(tok, "Duration");
    // The leading blank before "00" is skipped even though only ',' is a separator.
    p = getToken(p, &tok, ",");
    EXPECT_STREQ(tok, "00:00:01.00");
    p = getToken(p, &tok, ":");
    EXPECT_STREQ(tok, "start");
    p = getToken(p, &tok, ",");
    EXPECT_STREQ(tok, "0.5");
    // At the end every further call gives an empty token at the same place.
    char* end = getToken(p, &tok, ",");
    EXPECT_STREQ(tok, "");
    EXPECT_EQ(getToken(end, &tok, ","), end);

    char spaced[] = ",, 2 channels ,x";
    p = getToken(spaced, &tok, ",");
    // Leading blanks and separators are skipped, but the blank before the ',' stays part of the
    // token.
    EXPECT_STREQ(tok, "2 channels ");  // blanks inside and behind a token stay
    getToken(p, &tok, ",");
    EXPECT_STREQ(tok, "x");

    char seps[] = " : :abc";
    // skipSeps moves past every leading character in the set and returns the first other one.
    EXPECT_STREQ(skipSeps(seps, " :"), "abc");
}

TEST(ProbeParse, VideoStreamWithTimeBases) {
    FFmpegInfo info;
    ASSERT_EQ(parseFFmpegInfo(probeText("00:01:02.99, start: 1.400000, bitrate: 1234 kb/s, metadata size: 5678",
                                        kVideo720),
                              0, info),
              1);
    // 00:01:02.99 gives 1*60 + 2 = 62; the start 1.4 likewise becomes 1.
    EXPECT_EQ(info.duration, 62u);  // fractions dropped
    EXPECT_EQ(info.start, 1u);
    EXPECT_EQ(info.bitrate, 1234u);
    EXPECT_EQ(info.metadataSize, 5678u);
    EXPECT_STREQ(info.videoCodec, "h264");
    EXPECT_STREQ(info.videoFmt, "yuv420p");
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.height, 720u);
    EXPECT_EQ(info.ar_x, 16u);
    EXPECT_EQ(info.ar_y, 9u);
    EXPECT_EQ(info.videoBitrate, 1000u);
    EXPECT_EQ(info.fps, 25);
    EXPECT_EQ(info.tbr, 25);
    EXPECT_EQ(info.tbn, 1);  // "1k" reads as 1
    EXPECT_EQ(info.tbc, 50);
    EXPECT_EQ(info.videoMap, 0u);
    EXPECT_EQ(info.audioMap, kFFmpegNoStream);
    EXPECT_EQ(info.audioCount, 0u);

    // info is reused without a reset; the second parse must overwrite tbn (90k gives 90) and the
    // aspect (4:3).
    parseFFmpegInfo(probeText("00:00:10.00, start: 0.000000, bitrate: 900 kb/s",
                              "    Stream #0.0[0x1e0]: Video: mpeg2video, yuv420p, 720x576 [PAR 16:15 DAR 4:3], 9800 kb/s, 25 fps, 25 tbr, 90k tbn, 50 tbc\n"),
                    0, info);
    EXPECT_EQ(info.tbn, 90);
    EXPECT_EQ(info.ar_x, 4u);
    EXPECT_EQ(info.ar_y, 3u);
}

// The later mjpeg and mpeg4 streams change none of the video fields, so the values come from
// stream 0.
TEST(ProbeParse, FirstVideoStreamWins) {
    FFmpegInfo info;
    parseFFmpegInfo(probeText("00:00:10.00, start: 0.000000, bitrate: 900 kb/s",
                              std::string(kVideo720) +
                                  "    Stream #0.1: Video: mjpeg, yuvj420p, 320x240, 90k tbn\n"
                                  "    Stream #0.2: Video: mpeg4, yuv420p, 640x480 [PAR 1:1 DAR 4:3], 700 kb/s, 30 fps\n"),
                    0, info);
    EXPECT_STREQ(info.videoCodec, "h264");
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.height, 720u);
    EXPECT_EQ(info.ar_x, 16u);
    EXPECT_EQ(info.fps, 25);
    EXPECT_EQ(info.videoBitrate, 1000u);
    EXPECT_EQ(info.videoMap, 0u);
}

TEST(ProbeParse, AspectOnlyFromItsOwnTokenWhenNotSetYet) {
    FFmpegInfo info;
    // The aspect 16:9 comes from the "PAR 64:45 DAR 16:9" token; the later "DAR 4:3" token finds
    // it already set and is ignored.
    parseFFmpegInfo(probeText("00:00:10.00, bitrate: 900 kb/s",
                              "    Stream #0.0: Video: h264, yuv420p, 720x576, PAR 64:45 DAR 16:9, DAR 4:3, 25 fps\n"),
                    0, info);
    EXPECT_EQ(info.width, 720u);
    EXPECT_EQ(info.ar_x, 16u);
    EXPECT_EQ(info.ar_y, 9u);
}

struct AudioCase {
    const char* name;
    const char* streams;
    const char* codec;
    // map is the chosen stream's number. index packs up to four audio stream numbers, one per hex
    // digit with the first lowest (streams 1, 2, 3 give 0x321). count is how many were packed.
    std::uint32_t map, index, count, channels, frequency, sbits, kbps;
};

// Makes gtest print only the case name instead of dumping the struct's bytes.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class ProbeAudio : public testing::TestWithParam<AudioCase> {};

TEST_P(ProbeAudio, ChoosesTheStream) {
    const AudioCase& c = GetParam();
    FFmpegInfo info;
    parseFFmpegInfo(probeText("00:00:10.00, start: 0.000000, bitrate: 900 kb/s", std::string(kVideo720) + c.streams),
                    0, info);
    EXPECT_STREQ(info.audioCodec, c.codec);
    EXPECT_EQ(info.audioMap, c.map);
    EXPECT_EQ(info.audioIndex, c.index);
    EXPECT_EQ(info.audioCount, c.count);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.audioFrequency, c.frequency);
    EXPECT_EQ(info.sbits, c.sbits);
    EXPECT_EQ(info.audioBitrate, c.kbps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAudio,
    testing::Values(
        AudioCase{"AacThenMp3",
                  "    Stream #0.1(und): Audio: libfaad, 44100 Hz, stereo, s16, 128 kb/s\n"
                  "    Stream #0.2(und): Audio: mp3, 48000 Hz, mono, s16, 64 kb/s\n",
                  "libfaad", 1, 0x21, 2, 2, 44100, 16, 128},
        AudioCase{"Mp2ThenAc3",
                  "    Stream #0.1[0x1c0]: Audio: mp2, 48000 Hz, stereo, s16, 192 kb/s\n"
                  "    Stream #0.2[0x81]: Audio: ac3, 48000 Hz, 5.1, flt, 448 kb/s\n",
                  "ac3", 2, 0x21, 2, 2, 48000, 0, 448},
        AudioCase{"Ac3KeptUnlessTheNextIsTheFirstDvdStream",
                  "    Stream #0.1[0x81]: Audio: ac3, 48000 Hz, stereo, s16, 192 kb/s\n"
                  "    Stream #0.2[0x82]: Audio: mp2, 44100 Hz, mono, s16, 64 kb/s\n"
                  "    Stream #0.3[0x80]: Audio: ac3, 48000 Hz, 1 channels, s16, 96 kb/s\n",
                  "ac3", 3, 0x321, 3, 1, 48000, 16, 96},
        AudioCase{"FiveStreamsCountFour",
                  "    Stream #0.1: Audio: mp2, 48000 Hz, stereo, s16, 192 kb/s\n"
                  "    Stream #0.2: Audio: mp2, 48000 Hz, stereo, s16, 192 kb/s\n"
                  "    Stream #0.3: Audio: mp2, 48000 Hz, stereo, s16, 192 kb/s\n"
                  "    Stream #0.4: Audio: mp2, 48000 Hz, stereo, s16, 192 kb/s\n"
                  "    Stream #0.5: Audio: mp3, 22050 Hz, mono, s8, 32 kb/s\n",
                  "mp3", 5, 0x4321, 4, 1, 22050, 8, 32},
        AudioCase{"SurroundCountsAsTwo",
                  "    Stream #0.1(eng): Audio: dca, 48000 Hz, 5.1, s16, 1536 kb/s\n", "dca", 1, 1, 1, 2, 48000,
                  16, 1536},
        // A later choice keeps nothing of the earlier stream's values.
        AudioCase{"NewChoiceStartsAfresh",
                  "    Stream #0.1: Audio: mp2, 48000 Hz, mono, s16, 192 kb/s\n"
                  "    Stream #0.2: Audio: vorbis, 44100 Hz\n",
                  "vorbis", 2, 0x21, 2, 2, 44100, 0, 0}),
    [](const testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

struct DurationCase {
    const char* name;
    const char* durationLine;
    const char* streams;
    // File size in bytes, used only when the Duration line has none.
    std::uint64_t fileSize;
    std::uint32_t duration;
    // The parse's return value; in these cases it is 1 exactly when a duration results.
    int result;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class ProbeDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(ProbeDuration, FromTheLineOrTheFileSize) {
    const DurationCase& c = GetParam();
    FFmpegInfo info;
    EXPECT_EQ(parseFFmpegInfo(probeText(c.durationLine, c.streams), c.fileSize, info), c.result);
    EXPECT_EQ(info.duration, c.duration);
}

const char* kVideoNoRate = "    Stream #0.0: Video: h264, yuv420p, 640x360, 25 fps\n";
const char* kVideo1000 = "    Stream #0.0: Video: h264, yuv420p, 640x360, 1000 kb/s, 25 fps\n";
const char* kAudioOnly = "    Stream #0.0: Audio: mp3, 44100 Hz, stereo, s16, 128 kb/s\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeDuration,
    testing::Values(
        DurationCase{"HoursMinutesSeconds", "01:02:03.99, start: 0.000000, bitrate: 900 kb/s", kVideo1000, 0, 3723, 1},
        DurationCase{"MissingTenMiB", "N/A, start: 0.000000, bitrate: N/A", kVideo1000, 10 * kMiB, 83, 1},
        DurationCase{"MissingSmallFile", "N/A, bitrate: N/A", kVideo1000, 1200000, 0, 0},
        DurationCase{"MissingNoVideoRate", "N/A, bitrate: N/A", kVideoNoRate, 10 * kMiB, 0, 0},
        // Unknown stays 0, never the in-between marker.
        DurationCase{"MissingNoVideo", "N/A, bitrate: N/A", kAudioOnly, 10 * kMiB, 0, 0},
        DurationCase{"Unreadable", "soon, start: 0.0", kVideo1000, 10 * kMiB, 0, 0},
        DurationCase{"TooLong", "99999999999:00:00.00", kVideo1000, 0, 0, 0}),
    [](const testing::TestParamInfo<DurationCase>& i) { return std::string(i.param.name); });

// A missing total bitrate becomes the unknown marker only when there is a video stream; with audio
// only it stays 0.
TEST(ProbeParse, NoTotalBitrateWithVideoIsMarked) {
    FFmpegInfo info;
    parseFFmpegInfo(probeText("00:00:10.00, start: 0.000000, bitrate: N/A", kVideo1000), 0, info);
    EXPECT_EQ(info.bitrate, kFFmpegUnknownBitrate);
    parseFFmpegInfo(probeText("00:00:10.00, start: 0.000000, bitrate: N/A", kAudioOnly), 0, info);
    EXPECT_EQ(info.bitrate, 0u);
}

TEST(ProbeParse, MediaCapAndLineEnds) {
    FFmpegInfo info;
    std::string text = probeText("00:00:10.00, bitrate: 900 kb/s", kVideo720, "02000100");
    // Lines ended the Windows way parse the same; the last word of a line is
    // compared without its line end.
    std::string crlf;
    // Each '\n' becomes "\r\n", so every last word on a line, such as "mono" and "50 tbc", carries
    // a '\r'.
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    crlf.insert(crlf.find("MediaCap"), "    Stream #0.1: Audio: mp3, 44100 Hz, mono\r\n");
    EXPECT_EQ(parseFFmpegInfo(crlf, 0, info), 1);
    // The MediaCap digits read as hex: "02000100" gives 0x02000100.
    EXPECT_EQ(info.mediaCap, 0x02000100u);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.tbc, 50);
}

// Bytes nobody promised: no field may take half a value, nothing may read
// past a token.
TEST(ProbeParse, MalformedLinesLeaveFieldsAlone) {
    // Each line is parsed alone with a 10 MiB size and must return 0 and leave the duration,
    // aspect and rates at their defaults.
    const char* lines[] = {
        "Stream",
        "Stream #0.0",
        "Stream #0.0: Video: h264\n",
        "Stream #0.0: Video: h264, yuv420p, 640x480 [PAR 1:1 DAR",
        "Stream #0.0: Video: h264, yuv420p, 640x480 [PAR 1:1 DAR 16",
        "Stream #0.0: Video: h264, yuv420p, 99999999999x480, 25 fps",
        "Stream #0.0: Video: h264, yuv420p, -640x-480, -5 kb/s",
        "Stream #0.1: Audio:",
        "Stream #0.1: Audio: , 44100 Hz",
        "Stream #zz: Subtitle: subrip",
        "Duration: 1:2",
        "Duration: N/A, start: -7.5, bitrate: -3 kb/s, metadata size: x",
        "MediaCap: zz",
        "MediaCap: 1ffffffff",
        "MediaCap:",
        ":::::",
        ",,,,",
    };
    for (const char* line : lines) {
        FFmpegInfo info;
        EXPECT_EQ(parseFFmpegInfo(line, 10 * kMiB, info), 0) << line;
        EXPECT_EQ(info.duration, 0u) << line;
        EXPECT_EQ(info.start, 0u) << line;
        EXPECT_EQ(info.mediaCap, 0u) << line;
        EXPECT_EQ(info.ar_x, 0u) << line;
        EXPECT_EQ(info.ar_y, 0u) << line;
        EXPECT_EQ(info.videoBitrate, 0u) << line;
        EXPECT_EQ(info.audioMap, kFFmpegNoStream) << line;
        // A cut-off line may have set 640x480 already, but width and height are only ever set
        // together.
        EXPECT_TRUE(info.width == 0 || info.width == 640) << line;
        EXPECT_EQ(info.width == 0, info.height == 0) << line;
    }
    // A line far longer than any probe prints is cut, and its tail never
    // becomes a line of its own.
    std::string huge = "    Stream #0.0: Video: h264, yuv420p, 640x480" + std::string(5000, ' ') +
                       "\nDuration: 00:00:05.00\n";
    std::string tail = std::string(4095, 'a') + "Duration: 00:09:59.00\n";
    FFmpegInfo info;
    EXPECT_EQ(parseFFmpegInfo(huge + tail, 0, info), 1);
    EXPECT_EQ(info.duration, 5u);
    EXPECT_EQ(info.width, 640u);
}

TEST(ProbeParse, LongWordsAreCutToTheField) {
    FFmpegInfo info;
    std::string codec(40, 'c');
    parseFFmpegInfo(probeText("00:00:10.00", "    Stream #0.0: Video: " + codec + ", " + codec + ", 640x480\n" +
                                                 "    Stream #0.1: Audio: " + codec + ", 8000 Hz\n"),
                    0, info);
    // Forty-character words are cut to 31 characters in each text field.
    EXPECT_EQ(std::string(info.videoCodec), std::string(31, 'c'));
    EXPECT_EQ(std::string(info.videoFmt), std::string(31, 'c'));
    EXPECT_EQ(std::string(info.audioCodec), std::string(31, 'c'));
}

TEST(MediaCap, Extract) {
    struct {
        std::uint32_t word;
        MediaCapability cap;
    } cases[] = {
        {0x02000100, {0, 0, 1, 0, 0, 0, 2}},
        {0xFF000F00, {0, 0, 0, 0, 0, 0, -1}},  // undetermined interlacing counts as progressive
        {0x01000200, {0, 0, 0, 0, 0, 0, 1}},
        {0x00654321, {1, 2, 0, 4, 5, 6, 0}},
    };
    for (const auto& c : cases) {
        MediaCapability got{};
        extractMediaCap(c.word, got);
        EXPECT_EQ(got.videoProfile, c.cap.videoProfile) << std::hex << c.word;
        EXPECT_EQ(got.videoResolution, c.cap.videoResolution) << std::hex << c.word;
        EXPECT_EQ(got.videoInterlace, c.cap.videoInterlace) << std::hex << c.word;
        EXPECT_EQ(got.videoFrameRate, c.cap.videoFrameRate) << std::hex << c.word;
        EXPECT_EQ(got.audioCodec, c.cap.audioCodec) << std::hex << c.word;
        EXPECT_EQ(got.audioChannel, c.cap.audioChannel) << std::hex << c.word;
        EXPECT_EQ(got.containerFormat, c.cap.containerFormat) << std::hex << c.word;
    }
}

TEST(ProbeJson, ObjectForm) {
    FFmpegInfo info;
    // The duration is N/A, so d is estimated from 10 MiB at 1000 kb/s (83), and the missing
    // bitrate gives the unknown marker.
    parseFFmpegInfo(probeText("N/A, start: 0.000000, bitrate: N/A",
                              std::string(kVideo720) +
                                  "    Stream #0.1(und): Audio: libfaad, 44100 Hz, stereo, s16, 128 kb/s\n",
                              "ff000000"),
                    10 * kMiB, info);
    // The quote checks that text fields are escaped in the JSON; the 29.97 checks that fractional
    // rates are kept.
    std::strcpy(info.videoFmt, "yuv\"420p");
    info.tbr = 29.97;
    VXPKTPtr mp = newVXPKT();
    putFFmpegInfo(mp.get(), info);
    // The unknown bitrate prints as -1, rates print as strings, sm is "videoMap,audioMap" and mc
    // is 0xff000000 in decimal, 4278190080.
    EXPECT_EQ(mp->data,
              "{\"d\":83,\"s\":0,\"b\":-1,\"vc\":\"h264\",\"vf\":\"yuv\\\"420p\",\"w\":1280,\"h\":720,"
              "\"ax\":16,\"ay\":9,\"fps\":\"25\",\"tbr\":\"29.97\",\"tbn\":\"1\",\"tbc\":\"50\",\"ac\":\"libfaad\","
              "\"af\":44100,\"ch\":2,\"sb\":16,\"vb\":1000,\"ab\":128,\"sm\":\"0,1\",\"ms\":0,\"mc\":4278190080}");
    EXPECT_EQ(printFFmpegInfo(info), 1);
}

}  // namespace
