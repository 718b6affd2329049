// Brenla --headless (or its window, offscreen) with the scratch folders of a
// ServerUnderTest (its vx.cnf: httpPort 0), LAN-only unless told otherwise:
// what the tests of the control application drive and read back.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Tst {
    int port = 0;
    std::string token;
};

// Brenla with the scratch folders of a ServerUnderTest (its vx.cnf: httpPort 0).
class App {
public:
    explicit App(const std::string& name, const std::string& settings = R"({"makeComputerLocallyDiscoverable": true})")
        : s_(name) {
        fs::create_directories(home() + "/Brenla");
        writeFile(home() + "/Brenla/config.json", settings);
    }
    ~App() {
        if (proc_.running()) {
            ctl({"quit"});
            os::ProcessResult r;
            if (!proc_.wait(30s, nullptr, &r)) proc_.kill();
        }
        // Nothing of this test may outlive it.
        if (pid_t p = serverPid()) ::kill(p, SIGKILL);
    }

    std::string home() const { return s_.workDir() + "/datahome"; }
    std::string tstPath() const { return s_.tstPath(); }
    std::string log() const { return readFile(home() + "/Brenla/logs/Brenla.log"); }
    const std::string& dir() const { return s_.workDir(); }

    os::RunOptions options(std::vector<std::string> env = {}) const {
        os::RunOptions o;
        o.output = os::Output::kToFile;
        o.outputFile = dir() + "/brenla." + std::to_string(++runs_) + ".out";
        o.env = {"XDG_DATA_HOME=" + home(), "XDG_CONFIG_HOME=" + dir() + "/config",
                 "BRENLA_FFMPEG_CONTROL_PREFIX=/brenla_e2e_app_" + std::to_string(::getpid()) + "_" +
                     fs::path(dir()).filename().string() + "_ffmpegControlObject"};
        for (auto& e : env) o.env.push_back(e);
        return o;
    }
    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a{program_, "--work-dir", dir()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    void start(std::vector<std::string> extra = {"--headless"}, std::vector<std::string> env = {}) {
        proc_ = os::Process::start(argv(extra), options(env));
        ASSERT_TRUE(proc_.running());
    }
    // Runs Brenla to its end: exit code and output.
    std::pair<int, std::string> run(std::vector<std::string> extra, std::vector<std::string> env = {}) {
        auto o = options(env);
        o.output = os::Output::kCapture;
        o.timeLimit = 60s;
        auto r = os::runProcess(argv(extra), o);
        return {r.exitCode, r.output};
    }
    std::pair<int, std::string> ctl(std::vector<std::string> words) {
        words.insert(words.begin(), "--ctl");
        return run(words);
    }

    // The start-up file once it names a server that answers jstat with its
    // token, other than `notToken`; a failure after `limit`.
    Tst waitAnswer(const std::string& notToken = "", std::chrono::seconds limit = 60s) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            std::istringstream in(readFile(tstPath()));
            std::string device;
            Tst t;
            int https = 0, udp = 0;
            if (in >> device >> t.port >> https >> udp >> t.token && t.token != notToken &&
                httpRequest(t.port, "GET", "/jstat", "X-Brenla-Token: " + t.token + "\r\n").status == 200)
                return t;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no server answered within " << limit.count() << " s\n" << log();
        return {};
    }

    // The BrenlaStreamer whose working folder is this test's (others run
    // beside it in parallel tests); 0 when none.
    pid_t serverPid() const {
        std::string exe = std::string(BRENLA_BIN_DIR) + "/BrenlaStreamer";
        for (pid_t p : procs(exe))
            if (fs::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec_) == fs::path(dir())) return p;
        return 0;
    }
    bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (cond()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return cond();
    }
    bool waitLog(const std::string& text, std::chrono::seconds limit = 30s) {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }
    os::Process& proc() { return proc_; }
    // A Brenla of this test's data folder other than the one it started
    // (one that started itself again); 0 when none.
    pid_t otherInstancePid() const {
        for (pid_t p : procs(program_)) {
            if (p == proc_.pid()) continue;
            std::string env = readFile("/proc/" + std::to_string(p) + "/environ");
            if (env.find(std::string("XDG_DATA_HOME=") + home() + '\0') != std::string::npos) return p;
        }
        return 0;
    }

    // Brenla runs as a link in bin/ of the test's folder, beside a
    // BrenlaStreamer that is the script `server` (the program it runs is the
    // one beside it). The real server is BRENLA_BIN_DIR's.
    void useServerScript(const std::string& server) {
        std::string bin = dir() + "/bin";
        fs::create_directories(bin);
        program_ = bin + "/Brenla";
        std::error_code ec;
        fs::create_hard_link(std::string(BRENLA_BIN_DIR) + "/Brenla", program_, ec);
        if (ec) fs::copy_file(std::string(BRENLA_BIN_DIR) + "/Brenla", program_);
        writeFile(bin + "/BrenlaStreamer", "#!/bin/sh\n" + server);
        fs::permissions(bin + "/BrenlaStreamer", fs::perms::owner_all);
    }

private:
    static std::vector<pid_t> procs(const std::string& exe) {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string n = e.path().filename();
            if (n.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            auto target = fs::read_symlink(e.path() / "exe", ec);
            if (!ec && (target == exe || target.string() == exe + " (deleted)")) out.push_back(std::stoi(n));
        }
        return out;
    }
    ServerUnderTest s_;
    std::string program_ = std::string(BRENLA_BIN_DIR) + "/Brenla";
    os::Process proc_;
    mutable int runs_ = 0;
    mutable std::error_code ec_;
};

}  // namespace
