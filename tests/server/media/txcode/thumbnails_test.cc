// Photo and video pictures made for real by pixfit and the ffmpeg front of
// this build on the fixture media.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "thumbnails.h"
#include "tx_test_env.h"

namespace {

using testmedia::Scratch;
using namespace txtest;

TEST(LargePictureBox, FollowsTheLongSideAndNeverEnlarges) {
    struct Case {
        const char* size;
        unsigned w, h;
    } cases[] = {
        {"4000 x 3000", 1000, 750},  // landscape: the frame width
        {"800 x 600", 800, 600},     // smaller than the box: kept
        {"2000 x 3000", 500, 750},   // portrait: the frame height
        {"3000 x 3000", 750, 750},   // square counts as portrait
        {"1001 x 3", 1000, 2},       // a sliver keeps its shape
        {"4000x3000", 1000, 750},    // separators are blanks and "x"
        {"", 1000, 750},             // unreadable: the configured box
        {"0 x 600", 1000, 750},
        {"wide", 1000, 750},
        {"99999999999 x 2", 1000, 750},
    };
    for (const Case& c : cases) {
        PictureBox box = largePictureBox(c.size, 1000, 750);
        EXPECT_EQ(box.width, c.w) << c.size;
        EXPECT_EQ(box.height, c.h) << c.size;
    }
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<Scratch>("thumbnails");
        useBuildTools(scratch_->dir());
    }
    void TearDown() override { vxResetCfgForTest(); }
    std::string path(const std::string& name) const { return scratch_->path(name); }
    static std::string sizeOf(const std::string& picture) { return ffprobe(picture, "stream=codec_name,width,height"); }

    std::unique_ptr<Scratch> scratch_;
};

TEST_F(Thumbnails, PhotoGetsBothPicturesFromOneRun) {
    struct Case {
        const char* photo;
        const char* size;  // as the photo tool prints it
        const char* thumb;
        const char* large;
    } cases[] = {
        {"photos/large/4000x3000.jpg", "4000 x 3000", "mjpeg,210,158\n", "mjpeg,1000,750\n"},
        {"photos/large/2000x3000.jpg", "2000 x 3000", "mjpeg,140,210\n", "mjpeg,500,750\n"},
        {"photos/small/small 320x240.jpg", "320 x 240", "mjpeg,210,158\n", "mjpeg,320,240\n"},
        {"photos/2021/IMG_0002.jpg", "", "mjpeg,210,158\n", "mjpeg,1000,750\n"},  // stored pixels, not turned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        std::string thumb = path("w1_tt.jpg"), large = path("w1_tq.jpg");
        ASSERT_EQ(genImageTn(kFixtures + "/" + c.photo, c.size, thumb, large), 1);
        EXPECT_EQ(sizeOf(thumb), c.thumb);
        EXPECT_EQ(sizeOf(large), c.large);
    }
}

TEST_F(Thumbnails, ACorruptPhotoLeavesNoPictures) {
    std::string broken = path("broken.jpg");
    std::ofstream(broken) << "\xff\xd8\xff\xe0 not really a picture";
    std::string thumb = path("w2_tt.jpg"), large = path("w2_tq.jpg");
    std::ofstream(large) << "left over from an earlier run";
    EXPECT_EQ(genImageTn(broken, "1600 x 1200", thumb, large), 0);
    EXPECT_FALSE(exists(thumb));
    EXPECT_FALSE(exists(large));
}

TEST_F(Thumbnails, VideoGetsItsFrameAndThumbnailUnderTheGivenNames) {
    std::string in = kFixtures + "/video/clip.mp4";
    FFmpegInfo info = probeFile(in);
    // The grab's own naming ("<name>_tn.jpg" beside the frame) and any other name.
    for (const char* thumbName : {"w3_t_tn.jpg", "thumb of w3.jpg"}) {
        SCOPED_TRACE(thumbName);
        std::string frame = path("w3_t.jpg"), thumb = path(thumbName);
        ASSERT_EQ(genVideoTn(in, info, thumb, frame), 1);
        EXPECT_EQ(sizeOf(frame), "mjpeg,320,240\n");
        EXPECT_EQ(sizeOf(thumb), "mjpeg,204,153\n");
    }
}

}  // namespace
