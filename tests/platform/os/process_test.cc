/*
 * Runs real programs through os::runProcess and os::Process and checks the result fields: started,
 * timedOut, exitCode, signal, output and error. The cases cover stderr merging, arguments passed
 * without a shell, a time limit that must also end backgrounded grandchildren, output written to a
 * file with a working folder and extra environment, programs that cannot start, the dieWithParent
 * start path and niceness. The last case covers os::splitArgs.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The process id in the name keeps parallel test binaries apart; create_directories leaves any
// earlier contents in place.
std::string scratch(const char* name) {
    std::string dir = std::string(BRENLA_TEST_TMP) + "/os_" + name + "_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Process, CapturesOutputAndExitCode) {
    // Both streams share one capture by default, so the lines appear in write order; exit 3 makes
    // ok() false even though the program started and finished in time.
    auto r = os::runProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out\nerr\n");
    EXPECT_FALSE(r.ok());

    os::RunOptions quiet;
    quiet.mergeStderr = false;
    // With mergeStderr off, "err" is left out of output, and exit status 0 makes ok() true.
    r = os::runProcess({"/bin/sh", "-c", "echo out; echo err >&2"}, quiet);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_TRUE(r.ok());
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
    // Shell metacharacters in an argument are data, not syntax.
    std::string odd = "a b; rm -rf / $(id) `x` 'q' \"dq\" | & > <";
    // printf is found by name alone, and "%s" prints its argument unchanged, so any shell parsing
    // would show as a difference.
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
    // The grandchild's sleep began about 2.9 s ago (200 ms, another 200 ms run, then 2500 ms),
    // well past its 2 s, so no marker means it was killed.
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
    // The child reports its folder with symbolic links resolved, so the expected text uses the
    // canonical path; "yes" shows the variable from opts.env reached the child.
    EXPECT_EQ(ss.str(), std::filesystem::canonical(dir).string() + "\nyes\n");
}

TEST(Process, MissingProgramIsReportedNotThrown) {
    // Failures to start come back in the result rather than as an exception: a missing absolute
    // path, a name not on PATH, and an empty argument list.
    auto r = os::runProcess({"/nonexistent/tool", "x"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());
    r = os::runProcess({"no-such-tool-on-path-xyz"});
    EXPECT_FALSE(r.started);
    r = os::runProcess({});
    EXPECT_FALSE(r.started);
}

TEST(Process, DieWithParentStartsAsUsual) {
    // The forked start keeps what the usual one promises.
    std::string dir = scratch("dying");
    os::RunOptions opts;
    opts.dieWithParent = true;
    auto r = os::runProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, opts);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out\nerr\n");
    opts.mergeStderr = false;
    opts.workDir = dir;
    opts.env = {"BRENLA_PROBE=yes"};
    r = os::runProcess({"sh", "-c", "pwd; echo $BRENLA_PROBE; echo err >&2"}, opts);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, std::filesystem::canonical(dir).string() + "\nyes\n");
    for (const char* missing : {"/nonexistent/tool", "no-such-tool-on-path-xyz"}) {
        r = os::runProcess({missing}, opts);
        EXPECT_FALSE(r.started) << missing;
        // On this path the error text must name the program that failed.
        EXPECT_NE(r.error.find(missing), std::string::npos) << r.error;
    }
}

TEST(Process, DieWithParentEndsWithTheThreadThatStartedIt) {
    os::RunOptions opts;
    opts.dieWithParent = true;
    opts.output = os::Output::kDiscard;
    os::Process child;
    // The starting thread ends at join while the test process lives on; the SIGKILL that wait
    // reports shows the child was tied to that thread.
    std::thread([&] { child = os::Process::start({"sleep", "30"}, opts); }).join();
    ASSERT_TRUE(child.running());
    os::ProcessResult r;
    ASSERT_TRUE(child.wait(std::chrono::seconds(20), nullptr, &r));
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Process, NicenessLowersTheChildsPriorityOnEitherStart) {
    // `nice` without arguments prints its own nice value.
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    for (bool dying : {false, true}) {
        SCOPED_TRACE(dying ? "forked to die with its parent" : "plain start");
        os::RunOptions opts;
        opts.dieWithParent = dying;
        opts.niceness = 5;
        auto r = os::runProcess({"nice"}, opts);
        ASSERT_TRUE(r.ok()) << r.error;
        // Nice values top out at 19, so a parent already at 16 expects 19, not 21.
        EXPECT_EQ(r.output, std::to_string(std::min(ours + 5, 19)) + "\n");
        opts.niceness = 0;
        EXPECT_EQ(os::runProcess({"nice"}, opts).output, std::to_string(ours) + "\n");
    }
}

TEST(Process, SplitArgs) {
    // '|' separates arguments, blanks stay inside one, and the empty field from "||" is dropped.
    EXPECT_EQ(os::splitArgs("ffmpeg|-i|a b.mp4||-y"),
              (std::vector<std::string>{"ffmpeg", "-i", "a b.mp4", "-y"}));
    EXPECT_TRUE(os::splitArgs("").empty());
}

}  // namespace
