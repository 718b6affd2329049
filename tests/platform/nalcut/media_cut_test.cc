// Start cuts of real files written by Debian's ffmpeg (the fixture clip with
// its index last and first, and a video made here with a white frame and a
// click at every second), checked with ffmpeg as the client: the reply
// decodes without a message, shows the same frames from the key frame at or
// before the start, lasts as long as the rest of the file, and keeps sound
// and picture together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "nalcut.h"
#include "process.h"
#include "test_media.h"

namespace {

std::string fixture(const std::string& name) { return std::string(BRENLA_FIXTURE_DIR) + "/video/" + name; }

std::string run(const std::vector<std::string>& argv) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::seconds(60);
    opts.mergeStderr = true;
    const os::ProcessResult r = os::runProcess(argv, opts);
    EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.output;
    return r.output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// What a sender writes: the header, then dataLength bytes from where h264Stream
// left the file. 0 when the file was not cut.
double cutToFile(const std::string& in, double start, const std::string& out, bool* ok) {
    FILE* f = std::fopen(in.c_str(), "rb");
    EXPECT_TRUE(f) << in;
    std::uint64_t total = 0;
    H264StreamIo io;
    io.file = f;
    io.start = start;
    io.total = &total;
    *ok = h264Stream(&io) == 1;
    if (*ok) {
        std::vector<char> data(io.dataLength);
        EXPECT_EQ(std::fread(data.data(), 1, data.size(), f), data.size());
        std::ofstream o(out, std::ios::binary);
        o.write(reinterpret_cast<const char*>(io.header.data()), std::streamsize(io.header.size()));
        o.write(data.data(), std::streamsize(data.size()));
    }
    std::fclose(f);
    if (*ok) {
        EXPECT_EQ(std::filesystem::file_size(out), total);
    }
    return io.keyFrameTime;
}

struct Frame {
    bool key;
    double time;
};

std::vector<Frame> videoFrames(const std::string& file) {
    std::vector<Frame> out;
    for (const std::string& l : lines(run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                             "-show_entries", "frame=key_frame,pts_time", "-of", "csv=p=0", file}))) {
        Frame f{};
        f.key = l[0] == '1';
        f.time = std::stod(l.substr(l.find(',') + 1));
        out.push_back(f);
    }
    return out;
}

// The decoded pictures, one hash a frame.
std::vector<std::string> pictureHashes(const std::string& file) {
    std::vector<std::string> out;
    for (const std::string& l :
         lines(run({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"})))
        if (l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
    return out;
}

double duration(const std::string& file) {
    return std::stod(
        run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}));
}

TEST(StartCutMedia, ClipCutsDecodeFromTheKeyFrameAtOrBeforeTheStart) {
    testmedia::Scratch s("nalcut_clip");
    for (const char* name : {"clip.mp4", "clip faststart.mp4"}) {
        SCOPED_TRACE(name);
        const std::string in = fixture(name);
        const std::vector<Frame> frames = videoFrames(in);
        const std::vector<std::string> pictures = pictureHashes(in);
        ASSERT_EQ(frames.size(), 125u);
        ASSERT_EQ(pictures.size(), frames.size());
        for (double start : {1.5, 2.0, 3.7, 4.99}) {
            SCOPED_TRACE("start " + std::to_string(start));
            const std::string out = s.path("cut.mp4");
            bool ok = false;
            const double key = cutToFile(in, start, out, &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(run({"/usr/bin/ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}), "");
            // The frame the cut begins with: a key frame of the old file, the
            // last one at or before the start.
            std::size_t first = 0;
            while (first < frames.size() && std::fabs(frames[first].time - key) > 0.001) ++first;
            ASSERT_LT(first, frames.size()) << key;
            EXPECT_TRUE(frames[first].key);
            EXPECT_LE(frames[first].time, start);
            for (std::size_t i = first + 1; i < frames.size() && frames[i].time <= start; ++i)
                EXPECT_FALSE(frames[i].key) << "a later key frame at " << frames[i].time;
            const std::vector<Frame> cutFrames = videoFrames(out);
            ASSERT_FALSE(cutFrames.empty());
            EXPECT_TRUE(cutFrames[0].key);
            EXPECT_NEAR(cutFrames[0].time, 0, 0.001);
            // Every picture from there on, and nothing else.
            EXPECT_EQ(pictureHashes(out), std::vector<std::string>(pictures.begin() + long(first), pictures.end()));
            EXPECT_NEAR(duration(out), 5.0 - key, 0.03);
        }
        bool ok = true;
        cutToFile(in, 5.0, s.path("end.mp4"), &ok);
        EXPECT_FALSE(ok) << "a start at the end is sent whole";
    }
}

// Times at which a measure first rises above a level after being below it.
std::vector<double> onsets(const std::string& probeOutput, double level) {
    std::vector<double> out;
    bool above = false;
    for (const std::string& l : lines(probeOutput)) {
        const std::size_t comma = l.find(',');
        const std::string value = l.substr(comma + 1);
        const bool now = value != "-inf" && value != "inf" && std::stod(value) > level;
        if (now && !above) out.push_back(std::stod(l.substr(0, comma)));
        above = now;
    }
    return out;
}

bool near(const std::vector<double>& times, double t, double within) {
    for (double x : times)
        if (std::fabs(x - t) <= within) return true;
    return false;
}

TEST(StartCutMedia, FlashAndClickStayTogether) {
    testmedia::Scratch s("nalcut_sync");
    const std::string last = s.path("last.mp4"), first = s.path("first.mp4");
    ASSERT_TRUE(testmedia::make(
        {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=4,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.04)'",
         "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t\\,1)\\,0.01)\\,0.9*sin(2*PI*1000*t)\\,0)':s=44100:d=4", "-c:v",
         "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
         "64k", "-ac", "1", last}));
    ASSERT_TRUE(testmedia::make({"-i", last, "-c", "copy", "-movflags", "+faststart", first}));
    // Sound is placed to the millisecond (the movie's timescale): a track
    // that lost its wait behind the video (up to an audio frame, 23 ms)
    // would hide under a tolerance of a whole video frame.
    const double frame = 0.04, within = 0.005;
    for (const std::string& in : {last, first}) {
        for (double start : {1.5, 2.7}) {
            SCOPED_TRACE(in + " at " + std::to_string(start));
            const std::string out = s.path("cut.mp4");
            bool ok = false;
            cutToFile(in, start, out, &ok);
            ASSERT_TRUE(ok);
            const std::vector<double> flashes = onsets(
                run({"/usr/bin/ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + out + ",signalstats",
                     "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"}),
                100);
            // Sound in 1 ms pieces.
            const std::vector<double> clicks =
                onsets(run({"/usr/bin/ffprobe", "-v", "error", "-f", "lavfi", "-i",
                            "amovie=" + out + ",asetnsamples=n=44,astats=metadata=1:reset=1", "-show_entries",
                            "frame=pts_time:frame_tags=lavfi.astats.Overall.Peak_level", "-of", "csv=p=0"}),
                       -20);
            ASSERT_GE(flashes.size(), 2u);
            ASSERT_GE(clicks.size(), 1u);
            EXPECT_NEAR(flashes[0], 0, 0.001) << "the cut opens on the key frame's flash";
            for (double c : clicks) EXPECT_TRUE(near(flashes, c, within)) << "click at " << c << " without a flash";
            // The click of the opening flash may fall before the first whole
            // audio frame; every later flash has its click.
            for (double f : flashes) {
                if (f > frame) {
                    EXPECT_TRUE(near(clicks, f, within)) << "flash at " << f << " without a click";
                }
            }
        }
    }
}

}  // namespace
