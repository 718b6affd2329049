// Conversions run for real through the ffmpeg front, qt-faststart and pixfit
// of this build on the fixture media; a runner that wraps the real one makes
// single steps fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "convert.h"
#include "ffmpeg_control.h"
#include "tx_runner.h"
#include "tx_test_env.h"

namespace {

using testmedia::Scratch;
using namespace txtest;

const std::string kClip = kFixtures + "/video/clip.mp4";

// The nice value of a process.
int niceOf(pid_t pid) {
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    return errno ? -100 : n;
}

// Records every run; `step` decides what run n (from 1) does. By default
// each run goes to the real runner, and the nice value its program got is
// recorded too.
class StepRunner : public TxRunner {
public:
    using Step = std::function<int(int n, const TxRun& run, const std::function<void(pid_t)>& onStart)>;
    explicit StepRunner(Step step = nullptr) : step_(std::move(step)) { setTxRunner(this); }
    ~StepRunner() override { setTxRunner(nullptr); }

    int run(const TxRun& run, const std::function<void(pid_t)>& onStart) override {
        runs.push_back(run.argv);
        const int n = static_cast<int>(runs.size());
        if (step_) return step_(n, run, onStart);
        return realTxRunner().run(run, [&](pid_t pid) {
            niceValues.push_back(niceOf(pid));
            if (onStart) onStart(pid);
        });
    }
    static int real(const TxRun& run, const std::function<void(pid_t)>& onStart) {
        return realTxRunner().run(run, onStart);
    }

    std::vector<std::vector<std::string>> runs;
    std::vector<int> niceValues;

private:
    Step step_;
};

// No file is left in the folder (the temporary files of a run).
bool noFileIn(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file()) return false;
    return true;
}

// The nice value of a background conversion's programs; a plain one runs at ours.
int backgroundNice() { return std::min(niceOf(0) + kBackgroundNiceness, 19); }

// Index of `word` in argv, or -1.
int indexOf(const std::vector<std::string>& argv, const std::string& word) {
    auto it = std::find(argv.begin(), argv.end(), word);
    return it == argv.end() ? -1 : static_cast<int>(it - argv.begin());
}

class Convert : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<Scratch>("txconvert");
        useBuildTools(scratch_->dir());
        setFFMPEGStatusState(kFFStateIdle);
    }
    void TearDown() override { vxResetCfgForTest(); }
    std::string path(const std::string& name) const { return scratch_->path(name); }

    std::unique_ptr<Scratch> scratch_;
};

TEST_F(Convert, BackgroundMp4At300KbpsIsPlayableWithItsIndexFirst) {
    const FFmpegInfo info = probeFile(kClip);
    const std::string out = path("variants/clip 300.mp4");
    StepRunner watch;  // the real runs, recorded

    ASSERT_EQ(doffmpeg(info, 2, kClip, path("work"), out, 300, kWholeDuration, kBackgroundSmstats, true), 1);

    EXPECT_TRUE(moovBeforeMdat(out)) << boxOrder(out);
    std::string errors;
    EXPECT_TRUE(decodesCleanly(out, &errors)) << errors;
    EXPECT_EQ(ffprobe(out, "stream=codec_type,codec_name,width,height"),
              "h264,video,320,240\naac,audio\n");
    EXPECT_NEAR(durationOf(out), 5.0, 0.2);
    EXPECT_TRUE(noFileIn(path("work")));

    FFMPEGStatus s = getFFMPEGStatus();
    EXPECT_EQ(s.state, kFFStateFinished);
    EXPECT_EQ(s.inFile, kClip);
    EXPECT_EQ(s.bps, 300);
    EXPECT_EQ(s.duration, 5);
    EXPECT_EQ(ffmpegBackgroundPid(), 0);

    // The encoder watched control object 8; the whole file was asked for.
    ASSERT_EQ(watch.runs.size(), 2u);
    const auto& enc = watch.runs[0];
    ASSERT_GE(indexOf(enc, "-smstats"), 0);
    EXPECT_EQ(enc[indexOf(enc, "-smstats") + 1], "8");
    EXPECT_EQ(indexOf(enc, "-t"), -1);
    EXPECT_EQ(enc[indexOf(enc, "-minrate") - 1], enc[indexOf(enc, "-b") + 1]);
    // Both programs yield the processors to streams being watched.
    EXPECT_EQ(watch.niceValues, std::vector<int>(2, backgroundNice()));
}

TEST_F(Convert, PlainMp4OfPartOfAnOddlyNamedFile) {
    // Quotes, blanks and accents in every path: each reaches the programs
    // percent-encoded, never through a shell.
    const std::string in = kFixtures + "/odd names/it's a \"clip\".mp4";
    const FFmpegInfo info = probeFile(in);
    const std::string work = path("l'été \"work\"");
    const std::string out = path("l'été \"out\"/a $(b) & c.mp4");
    setFFMPEGStatusState(kFFStateIdle);
    StepRunner watch;

    ASSERT_EQ(doffmpeg(info, 2, in, work, out, 1500, 2, 0, true), 1);
    EXPECT_EQ(watch.niceValues, std::vector<int>(2, niceOf(0)));  // someone waits for it
    EXPECT_TRUE(moovBeforeMdat(out)) << boxOrder(out);
    EXPECT_NEAR(durationOf(out), 2.0, 0.2);
    EXPECT_TRUE(noFileIn(work));
    EXPECT_EQ(getFFMPEGStatus().state, kFFStateIdle);  // plain conversions leave the status alone
}

TEST_F(Convert, AudioOfATrackWithACoverBecomesAnM4a) {
    const std::string in = kFixtures + "/music/Harbour Songs/01 Morning Light.mp3";
    const std::string out = path("audio/01 Morning Light.m4a");
    StepRunner watch;

    ASSERT_EQ(doffmpegAudio(in, path("work"), out, 128, 3, kBackgroundSmstats, true), 1);
    EXPECT_EQ(watch.niceValues, std::vector<int>(2, backgroundNice()));
    EXPECT_EQ(ffprobe(out, "stream=codec_type,codec_name"), "aac,audio\n");
    EXPECT_NE(ffprobe(out, "format=format_name").find("m4a"), std::string::npos);
    EXPECT_TRUE(moovBeforeMdat(out)) << boxOrder(out);
    std::string errors;
    EXPECT_TRUE(decodesCleanly(out, &errors)) << errors;
    EXPECT_TRUE(noFileIn(path("work")));
    EXPECT_EQ(getFFMPEGStatus().state, kFFStateFinished);
    EXPECT_EQ(getFFMPEGStatus().duration, 3);
}

TEST_F(Convert, ThumbnailGrabMakesTheFrameAndItsThumbnail) {
    struct Case {
        const char* file;
        int frameW, frameH, seekLow, seekHigh;
    };
    const Case cases[] = {
        {"video/clip.mp4", 320, 240, 0, 0},         // 5 s: the first frame
        {"video/Film/Film.mkv", 160, 120, 180, 189}, // 610 s: three minutes in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = kFixtures + "/" + c.file;
        const FFmpegInfo info = probeFile(in);
        StepRunner watch;
        ASSERT_EQ(doffmpeg(info, 0, in, path("tdb"), "t", 1500, kWholeDuration, 0, true), 1);
        EXPECT_EQ(ffprobe(path("tdb/t.jpg"), "stream=codec_name,width,height"),
                  "mjpeg," + std::to_string(c.frameW) + "," + std::to_string(c.frameH) + "\n");
        EXPECT_EQ(ffprobe(path("tdb/t_tn.jpg"), "stream=codec_name,width,height"), "mjpeg,204,153\n");
        ASSERT_EQ(watch.runs.size(), 2u);  // the fast seek worked; then pixfit
        const auto& grab = watch.runs[0];
        ASSERT_LT(indexOf(grab, "-ss"), indexOf(grab, "-i"));
        const int seek = std::stoi(grab[indexOf(grab, "-ss") + 1]);
        EXPECT_GE(seek, c.seekLow);
        EXPECT_LE(seek, c.seekHigh);
    }
}

TEST_F(Convert, ThumbnailFallsBackToTheSlowSeekAndCleansUpWhenNothingComes) {
    const FFmpegInfo info = probeFile(kClip);
    {
        // The fast seek yields nothing: the slow seek (-ss after -i) runs.
        StepRunner runner([](int n, const TxRun& run, const std::function<void(pid_t)>& onStart) {
            return n == 1 ? 1 : StepRunner::real(run, onStart);
        });
        ASSERT_EQ(doffmpeg(info, 0, kClip, path("tdb"), "t", 1500, kWholeDuration, 0, true), 1);
        ASSERT_EQ(runner.runs.size(), 3u);
        const auto& slow = runner.runs[1];
        EXPECT_GT(indexOf(slow, "-ss"), indexOf(slow, "-i"));
        EXPECT_TRUE(exists(path("tdb/t.jpg")));
        EXPECT_TRUE(exists(path("tdb/t_tn.jpg")));
    }
    {
        // Neither grab yields a picture: the earlier pictures are gone too,
        // and pixfit is not run.
        StepRunner runner([](int, const TxRun&, const std::function<void(pid_t)>&) { return 1; });
        EXPECT_EQ(doffmpeg(info, 0, kClip, path("tdb"), "t", 1500, kWholeDuration, 0, true), 0);
        EXPECT_EQ(runner.runs.size(), 2u);
        EXPECT_FALSE(exists(path("tdb/t.jpg")));
        EXPECT_FALSE(exists(path("tdb/t_tn.jpg")));
    }
}

TEST_F(Convert, AFailedStepLeavesNeitherOutputNorTemporaryFile) {
    const FFmpegInfo info = probeFile(kClip);
    struct Case {
        const char* what;
        StepRunner::Step step;
        size_t runs;
    };
    const Case cases[] = {
        {"the encoder cannot start", [](int, const TxRun&, const std::function<void(pid_t)>&) { return -1; }, 1},
        // It wrote a whole file and still failed: a cut-short file must not
        // pass for the conversion.
        {"the encoder reports failure",
         [](int n, const TxRun& run, const std::function<void(pid_t)>& onStart) {
             StepRunner::real(run, onStart);
             return 1;
         },
         1},
        {"qt-faststart fails",
         [](int n, const TxRun& run, const std::function<void(pid_t)>& onStart) {
             return n == 1 ? StepRunner::real(run, onStart) : 1;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = path("variants/clip.mp4");
        std::ofstream(out).flush();  // an older output is not taken for this run's
        StepRunner runner(c.step);
        EXPECT_EQ(doffmpeg(info, 2, kClip, path("work"), out, 500, 2, kBackgroundSmstats, true), 0);
        EXPECT_EQ(runner.runs.size(), c.runs);
        EXPECT_TRUE(noFileIn(path("work")));
        if (c.runs == 2) {
            EXPECT_FALSE(exists(out));
        }
        EXPECT_EQ(getFFMPEGStatus().state, kFFStateFinished);
    }
}

TEST_F(Convert, AStopAtTheFaststartStepLeavesTheOlderOutputAlone) {
    const FFmpegInfo info = probeFile(kClip);
    const std::string out = path("variants/clip.mp4");
    std::filesystem::create_directories(path("variants"));
    std::ofstream(out) << "older";
    StepRunner runner([](int n, const TxRun& run, const std::function<void(pid_t)>& onStart) {
        if (n == 2) stopBgffmpeg();  // asked while qt-faststart runs
        return StepRunner::real(run, onStart);
    });
    EXPECT_EQ(doffmpeg(info, 2, kClip, path("work"), out, 300, 2, kBackgroundSmstats, true), kConvertStopped);
    EXPECT_EQ(runner.runs.size(), 2u);
    std::ifstream in(out);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "older");
    EXPECT_TRUE(noFileIn(path("work")));
}

TEST_F(Convert, LeftoversOfBackgroundRunsAreSweptAndNothingElse) {
    std::filesystem::create_directories(path("tdb"));
    const std::vector<std::string> leftovers = {"tmps-41-1.mp4", "tmps-41-2.fs.mp4", "t-7-12.m4a", "t-7-12.fs.m4a"};
    const std::vector<std::string> kept = {"ls", "tmp-41-1.mp4", "tmps-a-1.mp4", "t-7-.m4a", "t12.srt",
                                           "tmps-41-1.mp4.x", "sub.archive"};
    for (const auto& n : leftovers) std::ofstream(path("tdb/" + n)) << "x";
    for (const auto& n : kept) std::ofstream(path("tdb/" + n)) << "x";
    EXPECT_EQ(sweepConversionLeftovers(path("tdb")), static_cast<int>(leftovers.size()));
    for (const auto& n : leftovers) EXPECT_FALSE(exists(path("tdb/" + n))) << n;
    for (const auto& n : kept) EXPECT_TRUE(exists(path("tdb/" + n))) << n;
    EXPECT_EQ(sweepConversionLeftovers(path("absent")), 0);
}

// A transport stream fed through a named pipe that stays open: the encoder
// converts what it got and then waits for more, until it is stopped.
class EndlessInput {
public:
    EndlessInput(const std::string& fifo, const std::string& source) : fifo_(fifo) {
        ::signal(SIGPIPE, SIG_IGN);  // the reader goes away when it is stopped
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        writer_ = std::thread([this, source] {
            int fd = ::open(fifo_.c_str(), O_WRONLY);  // waits for the encoder
            if (fd < 0) return;
            std::ifstream in(source, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const char* p = data.data();
            size_t left = data.size();
            while (left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n <= 0) break;
                p += n, left -= static_cast<size_t>(n);
            }
            release_.get_future().wait();
            ::close(fd);
        });
    }
    ~EndlessInput() {
        release_.set_value();
        // An encoder that never opened the pipe leaves the writer waiting in open.
        int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        writer_.join();
        if (fd >= 0) ::close(fd);
    }

private:
    std::string fifo_;
    std::promise<void> release_;
    std::thread writer_;
};

// Waits until a file appears in the folder or the job ended; false when
// none came (the bound is generous: reaching it is a failure, not a timing
// condition of the test).
bool fileAppearsIn(const std::string& folder, const std::atomic<bool>& ended) {
    for (int i = 0; i < 1200 && !ended; ++i) {
        if (!noFileIn(folder)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !noFileIn(folder);
}

TEST_F(Convert, StoppedThroughTheControlChannelFailsWithoutItsTemporaryFile) {
    // Longer than ffmpeg reads to learn the streams, so it starts writing
    // before the pipe runs dry.
    const std::string ts = path("long.ts");
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=20", "-f", "lavfi",
                                 "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", ts}));
    const FFmpegInfo info = probeFile(ts);
    struct Case {
        const char* what;
        bool audio;
        std::function<void()> stop;
        int result;
    };
    const Case cases[] = {
        // Through the control object the stop is the encoder's own end: a failure.
        {"MP4, stopFFMpeg on its id", false, [] { stopFFMpeg(kBackgroundSmstats); }, kConvertFailed},
        {"M4A, the application clean-up", true, [] { killAnyBgffmpeg(); }, kConvertStopped},
        {"MP4, stopBgffmpeg", false, [] { stopBgffmpeg(); }, kConvertStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = path("endless.ts");
        const std::string out = path("variants/out.mp4");
        int result = -1;
        std::atomic<bool> ended{false};
        {
            EndlessInput input(fifo, ts);
            std::thread job([&] {
                result = c.audio ? doffmpegAudio(fifo, path("work"), out, 128, 4, kBackgroundSmstats, true)
                                 : doffmpeg(info, 2, fifo, path("work"), out, 300, kWholeDuration,
                                            kBackgroundSmstats, true);
                ended = true;
            });
            const bool started = fileAppearsIn(path("work"), ended);
            EXPECT_TRUE(started) << "the encoder never wrote its file";
            EXPECT_NE(ffmpegBackgroundPid(), 0);
            c.stop();
            job.join();
        }
        std::filesystem::remove(fifo);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(noFileIn(path("work")));
        EXPECT_FALSE(exists(out));
        EXPECT_EQ(getFFMPEGStatus().state, kFFStateFinished);
        EXPECT_EQ(ffmpegBackgroundPid(), 0);
    }

    // The server ends just before the encoder watches its control object:
    // the encoder is stopped all the same, not left to run to its end.
    int encoderResult = 0;
    StepRunner runner([&](int n, const TxRun& run, const std::function<void(pid_t)>& onStart) {
        if (n > 1) return StepRunner::real(run, onStart);
        killAnyBgffmpeg();
        encoderResult = StepRunner::real(run, onStart);
        return encoderResult;
    });
    EXPECT_EQ(doffmpeg(probeFile(kClip), 2, kClip, path("work"), path("variants/clip.mp4"), 300, kWholeDuration,
                       kBackgroundSmstats, true),
              kConvertStopped);
    EXPECT_NE(encoderResult, 0);
    EXPECT_EQ(runner.runs.size(), 1u);
    EXPECT_TRUE(noFileIn(path("work")));
    EXPECT_FALSE(exists(path("variants/clip.mp4")));
}

}  // namespace
