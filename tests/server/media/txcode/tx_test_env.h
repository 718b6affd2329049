// What the conversion tests share: the programs of this build as the
// server's tools, the fixture library, and looks at the results with
// Debian's ffprobe and ffmpeg.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cfg.h"
#include "ffmpeg_info.h"
#include "process.h"
#include "test_media.h"

namespace txtest {

inline const std::string kFixtures = BRENLA_FIXTURE_DIR;

// The server finds its tools through configuration keys named after them.
inline void useBuildTools(const std::string& tmpDir) {
    pcfgDef("ffmpeg", PCFG_TEXT, "")->setText(std::string(BRENLA_BIN_DIR) + "/ffmpeg");
    pcfgDef("qt-faststart", PCFG_TEXT, "")->setText(std::string(BRENLA_BIN_DIR) + "/qt-faststart");
    pcfgDef("pixfit", PCFG_TEXT, "")->setText(std::string(BRENLA_BIN_DIR) + "/pixfit");
    pcfgDef("env.TMPDIR", PCFG_TEXT, "")->setText(tmpDir);
    pcfgDef("video.thumbnailWidth", PCFG_UINT32, 204u);
    pcfgDef("video.thumbnailHeight", PCFG_UINT32, 153u);
}

inline FFmpegInfo probeFile(const std::string& path) {
    FFmpegInfo info;
    EXPECT_EQ(getffmpegInfo(path, info), 1) << path;
    return info;
}

// ffprobe's csv lines for the given entries ("stream=codec_type,codec_name").
inline std::string ffprobe(const std::string& path, const std::string& entries) {
    os::RunOptions opts;
    opts.mergeStderr = false;
    auto r = os::runProcess(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path}, opts);
    return r.output;
}

// Every packet of the file decodes without a complaint.
inline bool decodesCleanly(const std::string& path, std::string* errors) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(2);
    auto r = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"}, opts);
    *errors = r.output;
    return r.ok() && r.output.empty();
}

// The top-level boxes of an MP4 file in the order ffprobe reads them
// ("ftyp moov free mdat").
inline std::string boxOrder(const std::string& path) {
    os::RunOptions opts;
    auto r = os::runProcess({"/usr/bin/ffprobe", "-v", "trace", path}, opts);
    std::string order;
    size_t at = 0;
    while ((at = r.output.find("type:'", at)) != std::string::npos) {
        size_t end = r.output.find('\n', at);
        std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at += 6;
        if (line.find("parent:'root'") == std::string::npos || line.size() < 10) continue;
        order += (order.empty() ? "" : " ") + line.substr(6, 4);
    }
    return order;
}

inline bool moovBeforeMdat(const std::string& path) {
    std::string o = boxOrder(path);
    size_t moov = o.find("moov"), mdat = o.find("mdat");
    return moov != std::string::npos && mdat != std::string::npos && moov < mdat;
}

inline double durationOf(const std::string& path) {
    return std::atof(ffprobe(path, "format=duration").c_str());
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace txtest
