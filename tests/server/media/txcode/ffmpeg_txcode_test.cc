// The older rule set: sizes and rates of background conversions, thumbnail
// grabs and server-side HLS encodes.
#include <gtest/gtest.h>

#include "ffmpeg_info.h"
#include "ffmpeg_txcode.h"

namespace {

// Builds a probe result for a 120-second source with the given picture size, frame rate and audio.
// The source bit rate defaults to 1000. The nonzero duration matters: with duration 0,
// computeFFMPegTxCode is expected to return 0 (see the no-duration case).
FFmpegInfo source(int w, int h, double fps, int audioKbps, int channels, int freq, unsigned bitrate = 1000) {
    FFmpegInfo info;
    // Any field not set below, such as ar_x, ar_y, tbr and tbc, keeps whatever initFFmpegInfo
    // gives it.
    initFFmpegInfo(info);
    info.duration = 120;
    info.width = w;
    info.height = h;
    info.fps = fps;
    info.audioBitrate = audioKbps;
    info.channels = channels;
    info.audioFrequency = freq;
    info.bitrate = bitrate;
    return info;
}

// One video value is compared against the bit rate and all three VBV fields, so a row can only
// describe results where those four are equal.
struct Expect {
    int w, h, video, audio, channels, sampleRate;
    double frameRate;
};

void check(const FFmpegInfo& info, int bps, const Expect& e) {
    FFmpegTxcode txc;
    // Mode 2 with every capability bit set. An ASSERT inside a void helper returns only from
    // check, so a failing row does not stop the later rows of the loop.
    ASSERT_EQ(computeFFMPegTxCode(txc, info, 2, bps, 0xFFFFFFFF), 1);
    EXPECT_EQ(txc.vwidth, e.w);
    EXPECT_EQ(txc.vheight, e.h);
    EXPECT_EQ(txc.vbit_rate, e.video);
    EXPECT_EQ(txc.vbv_maxrate, e.video);
    EXPECT_EQ(txc.vbv_minrate, e.video);
    EXPECT_EQ(txc.vbv_buffer, e.video);
    EXPECT_EQ(txc.abit_rate, e.audio);
    EXPECT_EQ(txc.achannel, e.channels);
    EXPECT_EQ(txc.asample_rate, e.sampleRate);
    // The frame rate is compared as a double, so the expected 23.98 and 29.97 must come out as
    // those exact values.
    EXPECT_DOUBLE_EQ(txc.vfrm_rate, e.frameRate);
}

// The same VGA source is asked for five totals. The video rate is the total minus the audio:
// 300-48=252, 450-64=386, 600-128=472 (two 64 kb/s channels), 800-192=608 (two 96 kb/s channels)
// and 1500-192=1308.
TEST(OlderRuleSet, ThreeBitRateBands) {
    // 640x480, 25 fps, AAC 128 kb/s stereo 44100 Hz.
    const FFmpegInfo vga = source(640, 480, 25, 128, 2, 44100);
    const struct {
        const char* what;
        int bps;
        Expect e;
    } rows[] = {
        {"300: mono, 48 kb/s, 240 lines", 300, {320, 240, 252, 48, 1, 44100, 25}},
        {"450: mono, 64 kb/s, 352 lines", 450, {464, 352, 386, 64, 1, 44100, 25}},
        {"600: stereo doubles 64", 600, {464, 352, 472, 128, 2, 44100, 25}},
        {"800: 96 kb/s stereo, 480 lines", 800, {640, 480, 608, 192, 2, 44100, 25}},
        {"1500: the source height", 1500, {640, 480, 1308, 192, 2, 44100, 25}},
    };
    // SCOPED_TRACE tags each failure with the row's text.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        check(vga, r.bps, r.e);
    }
}

// Worked rows. For low audio, 24 counts as 32, so the total becomes 300+8=308 and the video is
// 308-32=276. For the small picture the total is the source's 100, giving a video rate of
// 100-32=68. For audio above the total, the video rate is 30+48=78.
TEST(OlderRuleSet, AudioFrameRateAndPictureRules) {
    const struct {
        const char* what;
        FFmpegInfo info;
        int bps;
        Expect e;
    } rows[] = {
        // 24 kb/s audio counts as 32, and the total grows by the difference.
        {"low audio rate", source(640, 480, 25, 24, 2, 44100), 300, {320, 240, 276, 32, 1, 24000, 25}},
        {"no audio", source(640, 480, 25, 0, 0, 0), 800, {640, 480, 800, 0, 1, 24000, 25}},
        {"low sample rate kept", source(640, 480, 25, 64, 1, 22050), 800, {640, 480, 736, 64, 1, 22050, 25}},
        {"surround counts as stereo", source(640, 480, 25, 384, 6, 48000), 800, {640, 480, 608, 192, 2, 48000, 25}},
        {"small low-rate picture keeps its rate", source(160, 120, 15, 32, 1, 22050, 100), 300,
         {160, 120, 68, 32, 1, 22050, 23.98}},
        {"60 fps becomes 30", source(1280, 720, 60, 128, 2, 48000), 1500, {1280, 720, 1308, 192, 2, 48000, 30}},
        {"no frame rate becomes 23.98", source(1280, 720, 0, 128, 2, 48000), 1500,
         {1280, 720, 1308, 192, 2, 48000, 23.98}},
        {"1080p at 1500 keeps its height", source(1920, 1080, 29.97, 128, 2, 48000), 1500,
         {1920, 1080, 1308, 192, 2, 48000, 29.97}},
        // Audio above the total: the video rate is the sum instead.
        {"audio above the total", source(640, 480, 25, 128, 2, 44100), 30, {320, 240, 78, 48, 1, 44100, 25}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        check(r.info, r.bps, r.e);
    }
}

// 720 at 16:9 gives 720×9/16=405 lines, and the expected height is 400.
TEST(OlderRuleSet, AspectDeinterlaceAndNoDuration) {
    // 720x576 shown at 16:9: wider than the stored width, so the width is
    // the source's and the height follows the aspect.
    FFmpegInfo pal = source(720, 576, 25, 192, 2, 48000);
    pal.ar_x = 16;
    pal.ar_y = 9;
    pal.tbr = 25;
    pal.tbc = 50;
    FFmpegTxcode txc;
    // Mode 0 and capability 0 here, unlike check's 2 and 0xFFFFFFFF.
    ASSERT_EQ(computeFFMPegTxCode(txc, pal, 0, 1500, 0), 1);
    EXPECT_EQ(txc.vwidth, 720);
    EXPECT_EQ(txc.vheight, 400);
    EXPECT_NEAR(txc.aspectRatio, 16.0 / 9.0, 1e-9);
    EXPECT_EQ(txc.vdeinterlace, 1);

    // Only tbc changes, to equal tbr. The deinterlace expectation flips from 1 to 0.
    pal.tbc = 25;
    ASSERT_EQ(computeFFMPegTxCode(txc, pal, 0, 1500, 0), 1);
    EXPECT_EQ(txc.vdeinterlace, 0);

    FFmpegInfo none = source(640, 480, 25, 128, 2, 44100);
    // With no duration the call returns 0. txc still holds the previous call's values and is not
    // inspected.
    none.duration = 0;
    EXPECT_EQ(computeFFMPegTxCode(txc, none, 2, 800, 0), 0);

    // A file without a picture gets no size rather than arithmetic on 0/0.
    FFmpegInfo audio = source(0, 0, 0, 128, 2, 44100);
    // With no picture, the call still succeeds, and both sizes stay 0.
    ASSERT_EQ(computeFFMPegTxCode(txc, audio, 2, 800, 0), 1);
    EXPECT_EQ(txc.vwidth, 0);
    EXPECT_EQ(txc.vheight, 0);
}

}  // namespace
