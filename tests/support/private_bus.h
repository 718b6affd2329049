// A private D-Bus daemon and fake_logind on it, for tests of the power
// watch: the bus's address goes where the system bus's would
// (DBUS_SYSTEM_BUS_ADDRESS), and the test drives the fake through
// command(). A machine without dbus-daemon has no bus: started() says why.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "process.h"

class PrivateLogind {
public:
    // With `withLogind` false only the bus runs (logind absent).
    bool start(const std::string& fakeProgram, bool withLogind = true) {
        os::RunOptions bus;
        bus.mergeStderr = false;
        std::string error;
        bus_ = os::Process::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus, &error);
        if (!bus_.running()) return fail("dbus-daemon: " + error);
        address_ = readLine(bus_.outputFd());
        if (address_.empty()) return fail("dbus-daemon printed no address");
        if (!withLogind) return true;
        os::RunOptions fake;
        fake.inputPipe = true;
        fake.mergeStderr = false;
        fake.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + address_};
        logind_ = os::Process::start({fakeProgram}, fake, &error);
        if (!logind_.running()) return fail("fake_logind: " + error);
        if (readLine(logind_.outputFd()) != "ready") return fail("fake_logind did not start");
        return true;
    }

    const std::string& address() const { return address_; }
    const std::string& why() const { return why_; }

    // One command, its one-line answer ("" after 10 s without one).
    std::string command(const std::string& line) {
        std::string text = line + "\n";
        if (::write(logind_.inputFd(), text.data(), text.size()) != ssize_t(text.size())) return "";
        return readLine(logind_.outputFd());
    }

private:
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    std::string readLine(int fd) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t nl = pending_[fd].find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_[fd].substr(0, nl);
                pending_[fd].erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return "";
            char buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return "";
            pending_[fd].append(buf, size_t(n));
        }
    }

    os::Process bus_, logind_;
    std::string address_, why_;
    std::map<int, std::string> pending_;
};
