// A server database with the two queues and one mounted scratch volume, in
// process, and conversion programs stood in for by a runner that writes
// their output files (or fails, or is stopped, at a chosen run).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "cfg.h"
#include "ffmpeg_control.h"
#include "paths.h"
#include "percent.h"
#include "probe_store.h"
#include "queue_commands.h"
#include "queue_thread.h"
#include "tx_runner.h"

// Stands in for ffmpeg and qt-faststart: each run writes its output file
// (the encoder its last argument, qt-faststart a copy of its input) unless
// `step` answers otherwise for run n (from 1): a non-zero result is returned
// without output; zero goes on to write it.
class FakeTools : public TxRunner {
public:
    using Step = std::function<int(int n, const TxRun& run)>;
    FakeTools() { setTxRunner(this); }
    ~FakeTools() override { setTxRunner(nullptr); }

    int run(const TxRun& r, const std::function<void(pid_t)>&) override {
        int n;
        Step step;
        {
            std::lock_guard<std::mutex> l(mutex_);
            runs_.push_back(r.argv);
            n = static_cast<int>(runs_.size());
            step = step_;
        }
        if (step)
            if (int rc = step(n, r)) return rc;
        const std::string& program = r.argv[0];
        if (program.size() >= 6 && program.compare(program.size() - 6, 6, "ffmpeg") == 0) {
            std::ofstream(vx::percentDecode(r.argv.back())) << "encoded " << inputOf(r.argv);
        } else {
            std::error_code ec;
            std::filesystem::copy_file(vx::percentDecode(r.argv[1]), vx::percentDecode(r.argv[2]),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
        return 0;
    }
    void setStep(Step step) {
        std::lock_guard<std::mutex> l(mutex_);
        step_ = std::move(step);
    }
    std::vector<std::vector<std::string>> runs() {
        std::lock_guard<std::mutex> l(mutex_);
        return runs_;
    }
    // The file names the encoder runs read, in order.
    std::vector<std::string> encodedInputs() {
        std::vector<std::string> names;
        for (const auto& argv : runs())
            if (std::string in = inputOf(argv); !in.empty()) names.push_back(in);
        return names;
    }
    static std::string inputOf(const std::vector<std::string>& argv) {
        for (size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == "-i") return std::filesystem::path(vx::percentDecode(argv[i + 1])).filename().string();
        return "";
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> runs_;
    Step step_;
};

// A one-time gate a stand-in program waits at.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, limit, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class QueueTest : public BrowseTest {
protected:
    void SetUp() override {
        BrowseTest::SetUp();
        if (HasFatalFailure()) return;
        doSqlExec(vxDB, "%s", kCreateTx);
        doSqlExec(vxDB, "%s", kCreatePx);
        resetFFMPEGQueueForTest();
        setFFMPEGStatusState(kFFStateIdle);
        pcfgDef("ffmpeg", PCFG_TEXT, "")->setText("/stand-in/ffmpeg");
        pcfgDef("qt-faststart", PCFG_TEXT, "")->setText("/stand-in/qt-faststart");
        pcfgDef("video.bgtask", PCFG_UINT32, 2u)->setU32(2);
        tools = std::make_unique<FakeTools>();
    }
    void TearDown() override {
        EXPECT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
        tools.reset();
        vxResetCfgForTest();
        BrowseTest::TearDown();
    }

    // A probed video file of the volume (320x240 H.264/AAC); its row.
    int64_t addVideo(const std::string& name, uint32_t j = 0, uint32_t seconds = 30) {
        const int64_t row = addFile("v/" + name, 'v', ",j", "," + std::to_string(j));
        const FFmpegInfo info = probe(seconds);
        EXPECT_EQ(doSqlExec(mt->db, "update fi set %s where i=%Ld;", ffmpegInfoSetColumns(info).c_str(), row), 0);
        return row;
    }
    static FFmpegInfo probe(uint32_t seconds) {
        FFmpegInfo info;
        initFFmpegInfo(info);
        info.duration = seconds;
        info.width = 320;
        info.height = 240;
        info.ar_x = 4;
        info.ar_y = 3;
        info.fps = info.tbr = 25;
        std::strcpy(info.videoCodec, "h264");
        std::strcpy(info.videoFmt, "yuv420p");
        std::strcpy(info.audioCodec, "aac");
        info.audioFrequency = 44100;
        info.channels = 2;
        info.bitrate = 900;
        info.videoMap = 0;
        info.audioMap = 1;
        return info;
    }
    int64_t addAudio(const std::string& name, uint32_t j = 0) {
        return addFile("a/" + name, 'a', ",j,pb", "," + std::to_string(j) + ",'3'");
    }
    std::string ext(int64_t row) {
        std::string e;
        doSqlScanf(mt->db, vx::format("select e from fi where i=%Ld;", row).c_str(), "s", &e);
        return e;
    }
    std::string queueId(int64_t row) { return id('f', row, ext(row)); }
    uint32_t flags(int64_t row) {
        uint32_t j = 0;
        doSqlScanf(mt->db, vx::format("select j from fi where i=%Ld;", row).c_str(), "u", &j);
        return j;
    }
    int64_t rows(const char* table) {
        int64_t n = -1;
        doSqlCount(vxDB, &n, "select count(*) from %s;", table);
        return n;
    }
    std::string derived(int64_t row, const std::string& suffix) {
        return mkTFile(mt->tdbDir, static_cast<uint64_t>(row), suffix);
    }
    bool exists(const std::string& path) { return std::filesystem::exists(path); }
    // Files left in the data folder itself (the conversions' temporary files).
    std::vector<std::string> looseFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(std::string(mt->tdbDir) + "/.tdb", ec))
            if (e.is_regular_file() && e.path().filename() != "ls" && e.path().filename().string().rfind("ls-", 0))
                names.push_back(e.path().filename().string());
        return names;
    }
    // The first program run opens `started` and waits for `release`.
    void holdFirstRun(Gate& started, Gate& release) {
        tools->setStep([&](int n, const TxRun&) {
            if (n == 1) {
                started.open();
                release.wait();
            }
            return 0;
        });
    }
    // Runs the queue until it ends by itself.
    bool runQueue() { return startFFMPEGQueue() && waitFFMPEGQueueEnd(std::chrono::seconds(60)); }
    Json::Value jtx(const std::string& query) { return json("jtx", query, queueCommands()); }
    Json::Value job(const std::string& query = "") { return json("job", query, queueCommands()); }

    std::unique_ptr<FakeTools> tools;
};

