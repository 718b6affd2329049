/*
 * Runs a program through fork and execv with its standard output, and standard error when kept, on
 * a pipe, and for co-process use its standard input on another. Child owns the pid and the
 * parent's pipe ends. pending_ holds output read past a marker line, so readThroughLine and
 * readAll hand out bytes in order without losing any. A Child not yet reaped is killed and reaped
 * when destroyed. runProgram reads everything and then waits; askOneByOne sends each line only
 * after the answer before it ended in "#end".
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace metapick_test {

// argv points into the strings of `args` and is built before the fork, so the child can exec
// without allocating.
Child::Child(const std::vector<std::string>& args, ChildOptions options) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps these ends out of the executed program; dup2 in the child makes copies
    // without the flag, so only the redirected standard streams survive execv.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int input[2] = {-1, -1};
    if (options.pipeStdin) {
        if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // A child that stopped reading makes send() fail instead of ending us.
        ::signal(SIGPIPE, SIG_IGN);
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        if (options.keepStderr) {
            ::dup2(fds[1], STDERR_FILENO);
        } else {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
        }
        int in = options.pipeStdin ? input[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Closing the parent's write end just above lets a read on out_ return 0 once the child, and
    // anything holding its standard output, has closed it.
    out_ = fds[0];
    if (options.pipeStdin) {
        ::close(input[0]);
        // The read end is closed here, so the child sees end of input when closeStdin closes in_.
        in_ = input[1];
    }
}

Child::~Child() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) ::close(out_);
    closeStdin();
}

bool Child::exited() {
    if (reaped_) return true;
    // status_ keeps the result, so a later wait() returns it without calling waitpid again.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

// Starts with what readThroughLine left in pending_, then blocks reading until end of file or an
// error other than EINTR.
std::string Child::readAll() {
    std::string text;
    text.swap(pending_);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

bool Child::send(const std::string& text) {
    size_t done = 0;
    // Loops over partial writes; with SIGPIPE ignored, a reader that has gone shows as a failed
    // write and a false result.
    while (in_ >= 0 && done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) return false;
    }
    return in_ >= 0;
}

void Child::closeStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::string Child::readThroughLine(const std::string& line, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const std::string wanted = line + "\n";
    for (;;) {
        // Only a whole line counts, not the same text at the end of another.
        for (size_t at = pending_.find(wanted); at != std::string::npos;
             at = pending_.find(wanted, at + 1)) {
            // For pending_ "x#end\n#end\n" the match at 1 follows 'x' and is skipped; the match at
            // 6 follows '\n', and the first 11 bytes are returned.
            if (at > 0 && pending_[at - 1] != '\n') continue;
            std::string text = pending_.substr(0, at + wanted.size());
            pending_.erase(0, at + wanted.size());
            return text;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd ready{out_, POLLIN, 0};
        int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buffer[65536];
        ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending_.append(buffer, static_cast<size_t>(got));
    }
    // On timeout or end of output everything buffered is returned and pending_ is left empty;
    // callers tell this apart by the missing marker line.
    std::string text;
    text.swap(pending_);
    return text;
}

int Child::wait() {
    while (!reaped_) {
        if (::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
        else if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // A child ended by signal 9 gives 137, as a shell reports it.
    return 128 + WTERMSIG(status_);
}

RunResult runProgram(const std::vector<std::string>& args, ChildOptions options) {
    Child child(args, options);
    // All output is read before waiting, so a child that fills the pipe is never left blocked
    // while we wait on it.
    std::string out = child.readAll();
    return {child.wait(), out};
}

CoprocessRun askOneByOne(const std::vector<std::string>& args,
                         const std::vector<std::string>& lines) {
    ChildOptions options;
    options.pipeStdin = true;
    Child child(args, options);
    CoprocessRun run;
    for (const std::string& line : lines) {
        child.send(line + "\n");
        // Generous: the limit only turns a tool that never answers into a failure.
        run.answers.push_back(child.readThroughLine("#end", std::chrono::seconds(60)));
        // A tool that did not answer gets no more lines.
        if (!run.answers.back().ends_with("#end\n")) break;
    }
    // End of input lets the tool exit; anything it writes after the last answer is collected
    // before its status.
    child.closeStdin();
    run.after = child.readAll();
    run.code = child.wait();
    return run;
}

}  // namespace metapick_test
