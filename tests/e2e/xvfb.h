// An X server of a test's own, for the programs' windows on a real display.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "process.h"

// An X server of the test's own. Xvfb picks a free display itself (no race
// between parallel tests over a number) and writes it to the descriptor
// -displayfd names once it takes connections.
class Xvfb {
public:
    bool start() {
        os::RunOptions o;
        o.output = os::Output::kCapture;
        o.mergeStderr = false;
        std::string error;
        proc_ = os::Process::start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, o,
                                   &error);
        if (!proc_.running()) {
            why_ = "Xvfb: " + error;
            return false;
        }
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{proc_.outputFd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            ssize_t n = ::read(proc_.outputFd(), buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        if (line.empty() || line.find_first_not_of("0123456789\n") != std::string::npos) {
            why_ = "Xvfb gave no display number";
            return false;
        }
        display_ = ":" + line.substr(0, line.find('\n'));
        return true;
    }
    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }
    bool running() {
        os::ProcessResult r;
        return proc_.running() && !proc_.wait(std::chrono::milliseconds(1), nullptr, &r);
    }

private:
    os::Process proc_;
    std::string display_, why_;
};

