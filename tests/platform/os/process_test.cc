#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string scratch(const char* name) {
    std::string dir = std::string(BRENLA_TEST_TMP) + "/os_" + name + "_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Process, CapturesOutputAndExitCode) {
    auto r = os::runProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out\nerr\n");
    EXPECT_FALSE(r.ok());

    os::RunOptions quiet;
    quiet.mergeStderr = false;
    r = os::runProcess({"/bin/sh", "-c", "echo out; echo err >&2"}, quiet);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_TRUE(r.ok());
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
    // Shell metacharacters in an argument are data, not syntax.
    std::string odd = "a b; rm -rf / $(id) `x` 'q' \"dq\" | & > <";
    auto r = os::runProcess({"printf", "%s", odd});
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, odd);
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
    std::string dir = scratch("limit");
    std::string marker = dir + "/late";
    os::RunOptions opts;
    opts.timeLimit = 200ms;
    // The grandchild would write the marker after the limit unless its group dies.
    auto r = os::runProcess({"/bin/sh", "-c", "(sleep 2; touch '" + marker + "') & sleep 30"}, opts);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());

    opts.output = os::Output::kDiscard;
    r = os::runProcess({"sleep", "30"}, opts);
    EXPECT_TRUE(r.timedOut);
    // Give a surviving grandchild time to show itself.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, OutputToFileAndWorkDir) {
    std::string dir = scratch("file");
    os::RunOptions opts;
    opts.output = os::Output::kToFile;
    opts.outputFile = dir + "/out.txt";
    opts.workDir = dir;
    opts.env = {"BRENLA_PROBE=yes"};
    auto r = os::runProcess({"/bin/sh", "-c", "pwd; echo $BRENLA_PROBE"}, opts);
    EXPECT_TRUE(r.ok());
    std::ifstream in(opts.outputFile);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), std::filesystem::canonical(dir).string() + "\nyes\n");
}

TEST(Process, MissingProgramIsReportedNotThrown) {
    auto r = os::runProcess({"/nonexistent/tool", "x"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());
    r = os::runProcess({"no-such-tool-on-path-xyz"});
    EXPECT_FALSE(r.started);
    r = os::runProcess({});
    EXPECT_FALSE(r.started);
}

TEST(Process, SplitArgs) {
    EXPECT_EQ(os::splitArgs("ffmpeg|-i|a b.mp4||-y"),
              (std::vector<std::string>{"ffmpeg", "-i", "a b.mp4", "-y"}));
    EXPECT_TRUE(os::splitArgs("").empty());
}

}  // namespace
