// Runs a program from an argument vector with its standard output on a pipe
// (and its standard input on one, for the tools' co-process mode).
#pragma once
#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace metapick_test {

struct ChildOptions {
    bool keepStderr = false;              // else standard error goes to /dev/null
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    bool pipeStdin = false;               // else standard input is /dev/null
};

class Child {
public:
    explicit Child(const std::vector<std::string>& args, ChildOptions options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // True once the process has ended (does not block).
    bool exited();
    // Everything the child writes to standard output (and error when kept).
    std::string readAll();
    // With pipeStdin: writes text to the child's standard input; false when
    // the child no longer reads it.
    bool send(const std::string& text);
    // Ends the child's standard input.
    void closeStdin();
    // Reads through the first whole line equal to `line` (given without its
    // '\n'), or until the child closes its output or `limit` passes; returns
    // what was read. Output past that line is kept for the next read.
    std::string readThroughLine(const std::string& line, std::chrono::milliseconds limit);
    // The exit code, or 128 + signal number.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string pending_;  // read past the last readThroughLine
    int status_ = -1;
    bool reaped_ = false;
};

struct RunResult {
    int code;
    std::string out;
};

RunResult runProgram(const std::vector<std::string>& args, ChildOptions options = {});

// A tool in co-process mode, asked one line at a time: each line is sent
// only after the answer to the one before came back (through its "#end"
// line), as the indexer asks, so an answer left in the tool's buffers shows
// as a missing answer. Then standard input is closed and the exit awaited.
struct CoprocessRun {
    std::vector<std::string> answers;  // each with its "#end" line, as read
    int code;                          // exit code after the end of input
    std::string after;                 // anything written after the last answer
};
CoprocessRun askOneByOne(const std::vector<std::string>& args,
                         const std::vector<std::string>& lines);

}  // namespace metapick_test
