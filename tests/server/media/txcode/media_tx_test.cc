// Conversion decisions and their option strings, from probe values alone.
#include <gtest/gtest.h>

#include <string>

#include "av_profile.h"
#include "cfg.h"
#include "media_tx.h"

namespace {

// Value-initialised, so every MediaInfo field not set here is zero. That includes anything a
// decision might read besides size, rate, aspect and audio.
MediaInfo media(int w, int h, float fps, float dar, int freq, int channels) {
    MediaInfo m{};
    m.width = w;
    m.height = h;
    m.fps = fps;
    m.dar = dar;
    m.audio_freq = freq;
    m.audio_channel = channels;
    return m;
}

// kFromMP4 is the zero word. In the cases, kFromTS into kTxMPEGTS with avTx 0 needs no conversion,
// while kFromMP4 into TS adds -vbsf h264_mp4toannexb. Rows OR bits in the 0xF00 range for
// interlace, as their labels say.
constexpr std::uint32_t kFromMP4 = 0x00000000;
constexpr std::uint32_t kFromTS = 0x02000000;
// These ratios are printed with six decimals in the option string, as -aspect 1.777778 and -aspect
// 1.333333.
constexpr float k169 = 16.0f / 9.0f;
constexpr float k43 = 4.0f / 3.0f;

// In the rows, avTx 0 copies both streams, 1 copies video and re-encodes audio, and 2 re-encodes
// both. The exception is a profile with no picture size, which gives -vn instead.
struct Case {
    const char* what;
    MediaInfo info;
    std::uint32_t mediaCap;
    int streamFormat, profile, avTx;
    const char* expected;  // null: no conversion (result 0)
};

// Rates follow the built-in table, with minrate at 90% truncated and bufsize at twice -b. For
// example, HIGH gives 1200, 1080 and 2400, and the clamped 343 gives 343, 308 and 686. 1920x1080
// fits the 720x544 box as 720x400. Profile 12 behaves as the last row (AUDIO_ONLY_PROF), and -1
// behaves as LOW_PROF. A source with no picture or no audio gets -vcodec copy or -acodec copy for
// that stream.
const Case kCases[] = {
    {"1920x1080 at HIGH_PROF into TS", media(1920, 1080, 25, k169, 48000, 2), kFromMP4, kTxMPEGTS, HIGH_PROF, 2,
     "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast2 -s 720x400 -aspect 1.777778 "
     "-b 1200k -minrate 1080k -maxrate 1200k -bufsize 2400k -y  "
     "-acodec libenhAacPlusEnc -ar 48000 -ac 2 -ab 50k -async 2 "},
    {"320x240 at HIGH_PROF keeps its size, rate clamped to 343, no -r", media(320, 240, 25, k43, 44100, 2),
     kFromMP4, kTxMPEGTS, HIGH_PROF, 2,
     "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast2 -s 320x240 -aspect 1.333333 "
     "-b 343k -minrate 308k -maxrate 343k -bufsize 686k -y  "
     "-acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 50k -async 2 "},
    {"320x240 at LOW_PROF: 25 fps becomes -r 12", media(320, 240, 25, k43, 44100, 2), kFromMP4, kTxMPEGTS,
     LOW_PROF, 2,
     "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast2 -s 320x240 -aspect 1.333333 -r 12 "
     "-b 250k -minrate 225k -maxrate 250k -bufsize 500k -y  "
     "-acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 45k -async 2 "},
    {"remux only, same container", media(1280, 720, 25, k169, 44100, 2), kFromTS, kTxMPEGTS, HIGH_PROF, 0,
     nullptr},
    {"remux MP4 into TS needs Annex B", media(1280, 720, 25, k169, 44100, 2), kFromMP4, kTxMPEGTS, HIGH_PROF, 0,
     "-threads 0 -vcodec copy -vbsf h264_mp4toannexb -y  -acodec copy -async 2 "},
    {"remux TS into FLV", media(1280, 720, 25, k169, 44100, 2), kFromTS, kTxFLV, HIGH_PROF, 0,
     "-threads 0 -vcodec copy -y  -acodec copy -async 2 "},
    {"AUDIO_ONLY_PROF drops the video, no -async", media(1280, 720, 25, k169, 44100, 2), kFromMP4, kTxMPEGTS,
     AUDIO_ONLY_PROF, 1, "-threads 0 -vn -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 50k "},
    {"96000 Hz is halved to -ar 48000", media(1280, 720, 25, k169, 96000, 2), kFromMP4, kTxMPEGTS, HIGH_PROF, 1,
     "-threads 0 -vcodec copy -vbsf h264_mp4toannexb -y  -acodec libenhAacPlusEnc -ar 48000 -ac 2 -ab 50k "
     "-async 2 "},
    {"45 kb/s on 44100 Hz stereo uses libenhAacPlusEnc", media(1280, 720, 25, k169, 44100, 2), kFromTS, kTxMPEGTS,
     LOW_PROF, 1, "-threads 0 -vcodec copy -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 45k -async 2 "},
    {"MP4 output is always in quality mode", media(1280, 720, 25, k169, 44100, 2), kFromTS, kTxMP4, HIGH_PROF, 2,
     "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast3 -s 720x400 -aspect 1.777778 "
     "-crf 21 -maxrate 1200k -bufsize 2400k -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 50k -async 2 "},
    {"LAN_PROF, interlaced source", media(1920, 1080, 25, k169, 48000, 2), kFromMP4 | 0x100, kTxMPEGTS, LAN_PROF, 2,
     "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast3 -deinterlace -s 1024x576 -aspect 1.777778 "
     "-crf 21 -maxrate 3300k -bufsize 6600k -y  -acodec libfaac -ar 48000 -ac 2 -ab 320k -async 2 "},
    {"DOWNLOAD_M_PROF into FLV, interlace undetermined", media(1280, 720, 25, k169, 44100, 2), kFromMP4 | 0xF00,
     kTxFLV, DOWNLOAD_M_PROF, 2,
     "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast2 -s 480x272 -aspect 1.777778 "
     "-crf 23 -maxrate 800k -bufsize 1600k -y  -acodec libfaac -ar 44100 -ac 2 -ab 128k -async 2 "},
    {"mono source at ULTRA_PROF gets 64", media(1280, 720, 25, k169, 44100, 1), kFromTS, kTxMPEGTS, ULTRA_PROF, 1,
     "-threads 0 -vcodec copy -y  -acodec libfaac -ar 44100 -ac 1 -ab 64k -async 2 "},
    {"mono source at MED_PROF gets 32", media(1280, 720, 25, k169, 44100, 1), kFromTS, kTxMPEGTS, MED_PROF, 1,
     "-threads 0 -vcodec copy -y  -acodec libenhAacPlusEnc -ar 44100 -ac 1 -ab 32k -async 2 "},
    {"16000 Hz gets 8 kb/s a channel", media(1280, 720, 25, k169, 16000, 1), kFromTS, kTxMPEGTS, HIGH_PROF, 1,
     "-threads 0 -vcodec copy -y  -acodec libfaac -ar 16000 -ac 1 -ab 8k -async 2 "},
    {"32000 Hz gets 32 kb/s a channel", media(1280, 720, 25, k169, 32000, 2), kFromTS, kTxMPEGTS, ULTRA_PROF, 1,
     "-threads 0 -vcodec copy -y  -acodec libfaac -ar 32000 -ac 2 -ab 64k -async 2 "},
    {"a source without audio is copied", media(1280, 720, 25, k169, 0, 0), kFromTS, kTxMPEGTS, HIGH_PROF, 1,
     "-threads 0 -vcodec copy -y  -acodec copy -async 2 "},
    {"a source without a picture is copied", media(0, 0, 0, 0, 44100, 2), kFromMP4, kTxMPEGTS, HIGH_PROF, 2,
     "-threads 0 -vcodec copy -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 50k -async 2 "},
    // A profile without a picture size cannot encode a picture: no "-s 0x0".
    {"AUDIO_ONLY_PROF re-encoding both drops the video", media(1280, 720, 25, k169, 44100, 2), kFromMP4, kTxMPEGTS,
     AUDIO_ONLY_PROF, 2, "-threads 0 -vn -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 50k "},
    {"a profile above the table is the last row", media(1280, 720, 25, k169, 44100, 2), kFromMP4, kTxMPEGTS, 12, 1,
     "-threads 0 -vn -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 50k "},
    {"a negative profile is LOW_PROF", media(1280, 720, 25, k169, 44100, 2), kFromTS, kTxMPEGTS, -1, 1,
     "-threads 0 -vcodec copy -y  -acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 45k -async 2 "},
};

TEST(TxDecision, OptionStringsForEachCase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The sentinel shows that a no-conversion result (rc 0) leaves the output string alone.
        std::string out = "untouched";
        // A null profile string is passed. The rates in the rows are those of the built-in table.
        int rc = getFFMpegParams(c.info, c.mediaCap, c.streamFormat, c.profile, c.avTx, nullptr, &out);
        if (!c.expected) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out, "untouched");
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(out, c.expected);
        }
    }
}

// Checks the MediaTx fields that txDecision fills from the profile table. The rows show
// AUDIO_ONLY_PROF as videoTx -1 and the interlace bits carried into deinterlace (0x100 to 1, 0x300
// to 3). When nothing is needed, every field is expected to be 0, including the container format.
TEST(TxDecision, DecisionFields) {
    AVProfileTable table;
    setDefaultAVProf(table, nullptr);
    struct Row {
        const char* what;
        std::uint32_t cap;
        int profile, avTx, format;
        // want is brace-initialised in MediaTx's declaration order, matching the column comment.
        // Reordering MediaTx's fields silently shifts every expected row.
        MediaTx want;
    };
    // containerTx videoTx audioTx vrate crf copyadd w h deint arate ach fmt
    const Row rows[] = {
        {"remux into another container", kFromMP4, HIGH_PROF, 0, kTxFLV, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kTxFLV}},
        {"copy into TS from MP4", kFromMP4, MED_PROF, 1, kTxMPEGTS, {1, 0, 1, 0, 0, 1, 0, 0, 0, 50, 2, kTxMPEGTS}},
        {"audio only", kFromTS, AUDIO_ONLY_PROF, 1, kTxMPEGTS, {1, -1, 1, 0, 0, 0, 0, 0, 0, 50, 2, kTxMPEGTS}},
        {"download high", kFromMP4 | 0x100, DOWNLOAD_H_PROF, 2, kTxMP4,
         {1, 1, 1, 1600, 2, 0, 720, 544, 1, 128, 2, kTxMP4}},
        {"LAN", 0xFF000000 | 0x300, LAN_PROF, 2, kTxMPEGTS, {1, 1, 1, 3300, 1, 0, 1024, 768, 3, 320, 2, kTxMPEGTS}},
        {"nothing to do", kFromTS | 0xF00, ULTRA_PROF, 0, kTxMPEGTS, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        MediaTx tx;
        // A fresh tx for each row, so no decision carries into the next row.
        initMediaTx(tx);
        txDecision(table, r.cap, r.profile, r.avTx, r.format, tx);
        EXPECT_EQ(tx.containerTx, r.want.containerTx);
        EXPECT_EQ(tx.videoTx, r.want.videoTx);
        EXPECT_EQ(tx.audioTx, r.want.audioTx);
        EXPECT_EQ(tx.video_bitrate, r.want.video_bitrate);
        EXPECT_EQ(tx.crf, r.want.crf);
        EXPECT_EQ(tx.video_copyaddoption, r.want.video_copyaddoption);
        EXPECT_EQ(tx.width, r.want.width);
        EXPECT_EQ(tx.height, r.want.height);
        EXPECT_EQ(tx.deinterlace, r.want.deinterlace);
        EXPECT_EQ(tx.audio_bitrate, r.want.audio_bitrate);
        EXPECT_EQ(tx.audio_channel, r.want.audio_channel);
        EXPECT_EQ(tx.containerFormat, r.want.containerFormat);
    }
}

// Rows pair up across the four box-versus-source branches. Expected sizes are close to the aspect
// product rather than equal to it. For example, 1280x1024 at 1.25 keeps the box's 544 lines and
// expects a width of 688 (544×1.25=680). 1000x400 at 0.5 keeps 400 lines and expects a width of
// 208 (400×0.5=200).
TEST(TxDecision, OutputSizeInEachOfTheFourBranches) {
    struct Row {
        const char* what;
        int sw, sh, bw, bh;
        float dar;
        int w, h;
    };
    const Row rows[] = {
        {"box smaller both ways, too wide: width first", 1920, 1080, 720, 544, k169, 720, 400},
        {"box smaller both ways, height rules", 1280, 1024, 720, 544, 1.25f, 688, 544},
        {"box at least the source: source size", 320, 240, 720, 544, k43, 320, 240},
        {"box at least the source, too high: source height", 640, 480, 720, 544, 0.5f, 240, 480},
        {"box as wide but lower: box height", 640, 720, 720, 544, 640.0f / 720.0f, 480, 544},
        {"box as wide but lower, too wide: source width", 700, 600, 720, 544, 3.0f, 704, 240},
        {"box narrower but as high: box width", 1280, 500, 720, 544, 2.56f, 720, 288},
        {"box narrower but as high, too high: source height", 1000, 400, 720, 544, 0.5f, 208, 400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TxSize s = txOutputSize(r.sw, r.sh, r.bw, r.bh, r.dar);
        EXPECT_EQ(s.width, r.w);
        EXPECT_EQ(s.height, r.h);
    }
}

TEST(TxDecision, FrameRateOption) {
    const struct {
        float fps;
        int r;
    } rows[] = {{25, 12}, {30, 15}, {15, 15}, {10, 0},  {29.97f, 15}, {23.976f, 12},
                {24, 12}, {0, 12},  {60, 15}, {50, 12}, {11, 11},     {-5, 12}};
    // Expected results are 12 for 24, 25, 50, 23.976, 0 and -5. They are 15 for 30, 29.97 and 60,
    // the rate itself for 15 and 11, and 0 for 10. Failures print the input rate.
    for (const auto& row : rows) EXPECT_EQ(txFrameRate(row.fps), row.r) << row.fps;
}

// The size selects a profile row, and the requested rate is clamped between that row's rate and
// 1.375 times it, truncated. For example, 250×1.375=343.75 gives 343, 550 gives 756, and 3300
// gives 4537. 1920x1080 fits no smaller box and uses the LAN row.
TEST(TxDecision, BitRateForTheSize) {
    AVProfileTable table;
    setDefaultAVProf(table, nullptr);
    const struct {
        int w, h, asked, got;
    } rows[] = {
        {320, 240, 1200, 343},   // LOW: 250 .. 343
        {320, 240, 100, 250},
        {320, 240, 300, 300},
        {480, 320, 1200, 756},   // MED: 550 .. 756
        {720, 400, 1200, 1200},  // HIGH: 1200 .. 1650
        {1024, 576, 5000, 2200}, // ULTRA: 1600 .. 2200
        {1920, 1080, 100, 3300}, // none fits: LAN 3300 .. 4537
        {1920, 1080, 9000, 4537},
    };
    for (const auto& r : rows)
        EXPECT_EQ(check_videobitrate(table, r.w, r.h, r.asked), r.got) << r.w << "x" << r.h << " " << r.asked;
}

TEST(AVProfile, BuiltInTableAndShortOrOddStrings) {
    AVProfileTable table;
    setDefaultAVProf(table, nullptr);
    // Columns are video rate, width, height, audio rate and channels, in profile index order from
    // LOW_PROF (0) to AUDIO_ONLY_PROF (7).
    const int builtin[kProfileCount][5] = {
        {250, 400, 288, 45, 2},   {550, 480, 320, 50, 2},    {1200, 720, 544, 50, 2}, {1600, 1024, 576, 128, 2},
        {3300, 1024, 768, 320, 2}, {1600, 720, 544, 128, 2}, {800, 480, 320, 128, 2}, {0, 0, 0, 50, 2},
    };
    for (int r = 0; r < kProfileCount; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(table[r].video_bitrate, builtin[r][0]);
        EXPECT_EQ(table[r].width, builtin[r][1]);
        EXPECT_EQ(table[r].height, builtin[r][2]);
        EXPECT_EQ(table[r].audio_bitrate, builtin[r][3]);
        EXPECT_EQ(table[r].audio_channel, builtin[r][4]);
    }

    // Twelve numbers: rows 7 and 6 and two fields of row 5; the rest is 0.
    // Hexadecimal and octal are read as such.
    setDefaultAVProf(table, "0,0,0,0x40,2,800,480,320,0200,2,1600,720");
    EXPECT_EQ(table[AUDIO_ONLY_PROF].audio_bitrate, 64);
    EXPECT_EQ(table[DOWNLOAD_M_PROF].video_bitrate, 800);
    EXPECT_EQ(table[DOWNLOAD_M_PROF].audio_bitrate, 128);
    EXPECT_EQ(table[DOWNLOAD_H_PROF].video_bitrate, 1600);
    EXPECT_EQ(table[DOWNLOAD_H_PROF].width, 720);
    EXPECT_EQ(table[DOWNLOAD_H_PROF].height, 0);
    // Rows LOW_PROF to LAN_PROF are all zero, so a string replaces the whole table rather than
    // merging with the built-in values.
    for (int r = LOW_PROF; r <= LAN_PROF; ++r) {
        EXPECT_EQ(table[r].video_bitrate, 0);
        EXPECT_EQ(table[r].width, 0);
        EXPECT_EQ(table[r].audio_bitrate, 0);
    }

    // Empty fields, words and numbers no rate could be read as 0.
    setDefaultAVProf(table, ",abc,-5,99999999999,2");
    EXPECT_EQ(table[AUDIO_ONLY_PROF].video_bitrate, 0);
    EXPECT_EQ(table[AUDIO_ONLY_PROF].width, 0);
    EXPECT_EQ(table[AUDIO_ONLY_PROF].height, 0);
    EXPECT_EQ(table[AUDIO_ONLY_PROF].audio_bitrate, 0);
    EXPECT_EQ(table[AUDIO_ONLY_PROF].audio_channel, 2);
}

TEST(AVProfile, ConfiguredStringReplacesTheBuiltIn) {
    // The reset makes configuredAVProfile return kBuiltinAVProfile until defaultAVProfile is
    // defined.
    vxResetCfgForTest();
    EXPECT_EQ(configuredAVProfile(), kBuiltinAVProfile);
    // This string differs from the built-in one in the audio rate of LOW_PROF.
    const std::string custom =
        "0,0,0,50,2,800,480,320,128,2,1600,720,544,128,2,3300,1024,768,320,2,"
        "1600,1024,576,128,2,1200,720,544,50,2,550,480,320,50,2,250,400,288,24,2";
    pcfgDef("defaultAVProfile", PCFG_TEXT, custom.c_str());
    EXPECT_EQ(configuredAVProfile(), custom);
    std::string out;
    // With the custom string, LOW_PROF's box is 400x288. A 4:3 source gives 288×4/3=384, hence
    // 384x288. 30 fps gives -r 15, and the audio rate 24 comes from the string's last row.
    ASSERT_EQ(getFFMpegParams(media(640, 480, 30, k43, 44100, 2), kFromMP4, kTxMPEGTS, LOW_PROF, 2,
                              configuredAVProfile().c_str(), &out),
              1);
    EXPECT_EQ(out,
              "-threads 0 -vcodec libx264 -vpre baseline -vpre ultrafast2 -s 384x288 -aspect 1.333333 -r 15 "
              "-b 250k -minrate 225k -maxrate 250k -bufsize 500k -y  "
              "-acodec libenhAacPlusEnc -ar 44100 -ac 2 -ab 24k -async 2 ");

    // A short configured string leaves LOW_PROF without a picture: the video
    // is dropped rather than encoded at no size.
    ASSERT_EQ(getFFMpegParams(media(640, 480, 30, k43, 44100, 2), kFromMP4, kTxMPEGTS, LOW_PROF, 2,
                              "0,0,0,50,2,800,480,320,128,2", &out),
              1);
    // rfind with position 0 is a prefix test: the string must start with the video-dropping
    // options.
    EXPECT_EQ(out.rfind("-threads 0 -vn -y ", 0), 0u) << out;
    // Restores the built-in configuration so later tests do not see the custom string.
    vxResetCfgForTest();
}

}  // namespace
