// Scratch folders, files and program runs for the subtitle tool tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "percent.h"
#include "process.h"

namespace subtest {

namespace fs = std::filesystem;

// A fresh folder per call, under the build's scratch folder.
inline std::string scratch(const std::string& name) {
    static std::atomic<int> counter{0};
    std::string dir = std::string(BRENLA_TEST_TMP) + "/subs_" + name + "_" +
                      std::to_string(::getpid()) + "_" + std::to_string(counter++);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string l;
    while (std::getline(s, l)) out.push_back(l);
    return out;
}

inline std::string bin(const std::string& program) {
    return std::string(BRENLA_BIN_DIR) + "/" + program;
}

inline std::string enc(const std::string& path) { return vx::percentEncode(path); }

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Runs a program to its end. `stdoutOnly` leaves standard error out.
inline ToolRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& workDir = {}, bool stdoutOnly = false) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(5);  // a safety net, never reached by a sound run
    opts.env = env;
    opts.workDir = workDir;
    opts.mergeStderr = !stdoutOnly;
    auto r = os::runProcess(argv, opts);
    EXPECT_TRUE(r.started) << r.error;
    return {r.exitCode, r.output};
}

// Converts UTF-8 text into `charset` with the iconv program.
inline std::string iconvTo(const std::string& charset, const std::string& utf8,
                           const std::string& dir) {
    std::string src = dir + "/iconv_in.txt";
    std::string dst = dir + "/iconv_out.txt";
    writeFile(src, utf8);
    os::RunOptions opts;
    opts.output = os::Output::kToFile;
    opts.outputFile = dst;
    opts.mergeStderr = false;
    auto r = os::runProcess({"iconv", "-f", "UTF-8", "-t", charset, src}, opts);
    EXPECT_TRUE(r.ok()) << "iconv to " << charset;
    std::string out = readFile(dst);
    fs::remove(src);
    fs::remove(dst);
    return out;
}

// Locale variables reach the tools only through the run's own environment
// (extra entries come after ours, and the first one of a name wins).
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) ::unsetenv(var);
    }
};

}  // namespace subtest
