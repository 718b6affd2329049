// Starting outside programs with an argument vector (never through a shell
// unless asked), with a time limit, their output read through a pipe.
#pragma once
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace os {

enum class Output {
    kInherit,  // the child writes to our stdout/stderr
    kDiscard,  // to /dev/null
    kCapture,  // into ProcessResult::output (or readable through Process::outputFd)
    kToFile,   // into RunOptions::outputFile (created or truncated)
};

struct RunOptions {
    std::chrono::milliseconds timeLimit{0};  // 0: no limit
    Output output = Output::kCapture;
    bool mergeStderr = true;       // stderr goes where stdout goes; else discarded
    std::string outputFile;        // for Output::kToFile
    std::string inputFile;         // empty: /dev/null
    bool inputPipe = false;        // stdin is a pipe we write to (Process::inputFd)
    std::string workDir;           // empty: ours
    std::vector<std::string> env;  // extra NAME=value entries on top of ours
    // The child is killed (SIGKILL) when the thread that started it ends,
    // the whole process included: nothing it runs outlives a server that was
    // killed outright. Linux only; elsewhere the child starts as usual.
    bool dieWithParent = false;
    // Added to the child's nice value: work that runs beside what people
    // wait for (background conversions) yields the processors to it. Linux
    // only; elsewhere the child runs at our priority.
    int niceness = 0;
};

struct ProcessResult {
    bool started = false;   // false: the program could not be started (see error)
    bool timedOut = false;  // killed at the time limit
    int exitCode = -1;      // exit status, or -1 when killed by a signal
    int signal = 0;         // the signal that ended it
    std::string output;     // captured output (Output::kCapture)
    std::string error;      // why it could not start

    bool ok() const { return started && !timedOut && exitCode == 0; }
};

// A running child in its own process group. The destructor kills the group
// and reaps the child, so no child outlives its handle.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Starts argv[0] (searched on PATH when it holds no '/').
    static Process start(const std::vector<std::string>& argv, const RunOptions& opts,
                         std::string* error = nullptr);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Read end of the output pipe with Output::kCapture, else -1. Owned by us.
    int outputFd() const { return outFd_; }
    // Write end of the input pipe with RunOptions::inputPipe, else -1. Owned
    // by us; closeInput() ends the child's input.
    int inputFd() const { return inFd_; }
    void closeInput();

    // Waits for the end, reading captured output into *output when given.
    // A zero limit waits for ever. Returns false at the limit (child left running).
    bool wait(std::chrono::milliseconds limit, std::string* output, ProcessResult* result);
    // Kills the whole process group and reaps the child.
    void kill();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int inFd_ = -1;
    void closeOut();
    bool reap(bool block, ProcessResult* result);
    static Process startForked(const std::vector<std::string>& argv, const RunOptions& opts, std::string* error);
};

// Two programs joined by a pipe: the first's standard output is the
// second's standard input. Both run in one new process group (the first's
// pid), so one signal to the group ends the whole pipeline, and no shell is
// involved. Standard input of the first is /dev/null; the second's standard
// output and both standard errors go where opts.output says (kDiscard or
// kToFile; other values discard). The destructor kills the group.
class Pipeline {
public:
    Pipeline() = default;
    Pipeline(Pipeline&& other) noexcept;
    Pipeline& operator=(Pipeline&& other) noexcept;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    static Pipeline start(const std::vector<std::string>& first, const std::vector<std::string>& second,
                          const RunOptions& opts, std::string* error = nullptr);

    bool running() const { return group_ > 0; }
    // The process group of both programs.
    pid_t group() const { return group_; }
    // Waits for both to end; each exit code (-1 when killed by a signal).
    void wait(int* firstExit, int* secondExit);
    // Sends `sig` to the whole group (while it runs).
    void signal(int sig) const;
    // Kills the group and reaps both.
    void kill();

private:
    pid_t group_ = -1;
    pid_t pids_[2] = {-1, -1};
};

// Runs a program to its end (or its time limit, when it is killed).
ProcessResult runProcess(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs a command line through /bin/sh -c. Only for command text the program
// built itself: file names belong in argument vectors.
ProcessResult runShell(const std::string& command, const RunOptions& opts = {});

// Splits "a|b|c" into an argument vector (empty fields are kept out).
std::vector<std::string> splitArgs(const std::string& line, char sep = '|');

// The folder of the running program (from /proc/self/exe), with no final '/'.
std::string programDir();

}  // namespace os
