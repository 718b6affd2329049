// Runs a program from an argument vector with its standard output on a pipe.
#pragma once
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace metapick_test {

struct ChildOptions {
    bool keepStderr = false;              // else standard error goes to /dev/null
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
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
    // The exit code, or 128 + signal number.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

struct RunResult {
    int code;
    std::string out;
};

RunResult runProgram(const std::vector<std::string>& args, ChildOptions options = {});

}  // namespace metapick_test
