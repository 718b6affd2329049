// What the stream tests share: a server with a copy of some fixture media
// mounted and indexed, and Debian's ffmpeg and ffprobe as clients.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "process.h"
#include "server_harness.h"

namespace streamtest {

namespace fs = std::filesystem;


// The parse result and errs are discarded and the HTTP status is ignored, so callers must check
// the fields they need.
inline Json::Value json(const HttpReply& r) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errs;
    reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errs);
    return v;
}


// Every client run is capped at three minutes, so a stalled stream cannot hang the test.
inline os::ProcessResult client(const std::vector<std::string>& args) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(3);
    return os::runProcess(args, opts);
}

// Decodes the whole stream; what ffmpeg complained about ("" when nothing).
inline std::string decodeErrors(const std::string& url) {
    // -f null - decodes every frame and writes nothing; on a failed exit, the exit code is put in
    // front of the output.
    auto r = client({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", url, "-f", "null", "-"});
    return r.ok() ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

// Processes whose command line mentions `text` (our encoders name the
// volume's cache path).
inline int processesMentioning(const std::string& text) {
    int n = 0;
    // Only all-digit /proc entries are processes; cmdline separates arguments with NUL bytes,
    // which become spaces so the text can span arguments.
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = readFile(e.path().string() + "/cmdline");
        for (char& c : cmd)
            if (c == 0) c = ' ';
        if (cmd.find(text) != std::string::npos) ++n;
    }
    return n;
}

inline double durationOf(const std::string& url) {
    auto r = client({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", url});
    // atof of ffprobe's bare duration line; gives 0 when the output is empty or not a number.
    return std::atof(r.output.c_str());
}

class StreamServer : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp returns before server_ is made, so TearDown sees null and does not
        // expect a shutdown.
        for (const char* tool : {"segweaver", "slicemill", "ffmpeg"})
            if (!fs::exists(std::string(BRENLA_BIN_DIR) + "/" + tool)) GTEST_SKIP() << tool << " not built";
        server_ = std::make_unique<ServerUnderTest>(
            std::string("stream_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), "vxSessionTTL 0\n");
        lib_ = server_->workDir() + "/lib";
        fs::create_directories(lib_);
        for (const char* f : {"video/clip.mp4", "video/clip faststart.mp4", "video/Film/Film.mkv",
                              "music/Night Drives/02 Afterglow.flac",
                              "music/Night Drives/01 Neon Avenue.m4a"}) {
            // cp -p copies each file flat into lib, keeping its times; the fixture subfolders are
            // dropped, so the file names must differ.
            auto r = os::runProcess({"cp", "-p", std::string(BRENLA_FIXTURE_DIR) + "/" + f, lib_ + "/"});
            ASSERT_TRUE(r.ok()) << r.output;
        }
        ASSERT_TRUE(server_->start());
        // The volume id is kept for id(), and waitForLog holds SetUp until indexing of lib has
        // ended.
        vol_ = json(server_->get("/jmnt?m=" + lib_))["v"].asUInt();
        ASSERT_TRUE(server_->waitForLog("index,end," + lib_));
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->shutdown(), 1);
        }
    }
    std::string id(const std::string& file) {
        char text[64];
        // Volume and row are both in hex with no leading slash; for example, volume 26 and row 42
        // give .f1ax2a.
        snprintf(text, sizeof text, ".f%xx%llx", vol_, static_cast<long long>(rowOf(lib_, file)));
        return text;
    }
    // A full loopback URL at the server's HTTP port, for the external clients.
    std::string url(const std::string& target) { return "http://127.0.0.1:" + std::to_string(server_->port()) + target; }

    std::unique_ptr<ServerUnderTest> server_;
    std::string lib_;
    uint32_t vol_ = 0;
};

}  // namespace streamtest
