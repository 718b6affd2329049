// Where an FLV reply starts: the key-frame lookup and the decoder's
// configuration tags at a file's start.
#include <gtest/gtest.h>

#include "flv_stats.h"

namespace {

TEST(FlvStats, StartOffsetFromTheKeyFrameList) {
    const std::string eightTwelve = "0.0 13\n8.0 1000\n12.0 2000\n16.0 3000\n";
    const std::string threeNine = "3.0 500\n9.0 900\n";
    struct Case {
        const char* what;
        const std::string& list;
        double seconds;
        int64_t offset;
    } cases[] = {
        {"the later frame is nearer", eightTwelve, 10.5, 2000},
        {"the earlier frame is nearer", eightTwelve, 9.0, 1000},
        {"halfway takes the later one", eightTwelve, 10.0, 2000},
        {"an exact hit", eightTwelve, 12.0, 2000},
        {"past the last frame", eightTwelve, 30.0, 0},
        {"the next frame over 5 s away", threeNine, 3.5, -1},
        {"from the start", threeNine, 0.0, 500},
    };
    for (const Case& c : cases) EXPECT_EQ(findFLVStartByTime(c.list, c.seconds), c.offset) << c.what;
    EXPECT_EQ(findFLVStartByTime("garbage\n\n8.0\n-1 -5\nx 12\n12.0 2000\n", 10.5), 2000);
    EXPECT_EQ(findFLVStartByTime("", 1.0), 0);
}

// One FLV tag: type, data, and the previous-tag-size after it.
std::string tag(unsigned char type, const std::string& data) {
    std::string t;
    t += static_cast<char>(type);
    t += static_cast<char>((data.size() >> 16) & 0xff);
    t += static_cast<char>((data.size() >> 8) & 0xff);
    t += static_cast<char>(data.size() & 0xff);
    t += std::string(7, '\0');
    t += data;
    size_t whole = 11 + data.size();
    t += std::string{0, static_cast<char>((whole >> 16) & 0xff), static_cast<char>((whole >> 8) & 0xff),
                     static_cast<char>(whole & 0xff)};
    return t;
}

TEST(FlvStats, LeadingConfigurationTags) {
    const std::string head(kFlvHead, sizeof kFlvHead);
    const std::string script = tag(18, std::string("\x02\x00\x0aonMetaData", 13));
    const std::string avcConfig = tag(9, std::string("\x17\x00\x00\x00\x00\x01", 6));
    const std::string aacConfig = tag(8, std::string("\xaf\x00\x12\x10", 4));
    const std::string keyFrame = tag(9, std::string("\x17\x01\x00\x00\x00\xaa", 6));
    EXPECT_EQ(flvLeadingTags(head + script + avcConfig + aacConfig + keyFrame), script + avcConfig + aacConfig);
    // A file an encode began inside the source has no head of its own.
    EXPECT_EQ(flvLeadingTags(script + avcConfig + keyFrame), script + avcConfig);
    EXPECT_TRUE(hasFlvHead(head + keyFrame));
    EXPECT_FALSE(hasFlvHead(script));
    // A tag cut short is left out.
    EXPECT_EQ(flvLeadingTags(head + script + avcConfig.substr(0, 9)), script);
    EXPECT_EQ(flvLeadingTags(""), "");
}

}  // namespace
