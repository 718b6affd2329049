// The Python stand-ins of tests/e2e/services (SMTP sink, push gateway), each
// in a folder of its own, and what they received.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "server_harness.h"

namespace {

const std::string kServices = std::string(BRENLA_SOURCE_DIR) + "/tests/e2e/services/";

// Calls done every 50 ms until it returns true or the deadline passes, then calls it once more, so
// a condition that turns true during the last sleep still counts.
template <typename Fn>
bool poll(Fn done, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// One of the Python services in a folder of its own, run by Debian's python.
class Service {
public:
    Service(const std::string& name, const std::string& script, std::vector<std::string> args = {})
        : dir_(std::string(BRENLA_TEST_TMP) + "/svc_" + name + "_" + std::to_string(::getpid())) {
        // The folder name repeats for the same name in one process, so it is emptied first; old
        // port, mail or request files would otherwise be read as this run's.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        argv_ = {"/usr/bin/python3", kServices + script, dir_};
        // For example, "@/spool" becomes the folder followed by "/spool".
        for (auto& a : args) argv_.push_back(a[0] == '@' ? dir_ + a.substr(1) : a);  // "@" is the folder
    }
    // The service counts as up once it has written its port file. A process that ends first stops
    // the wait early, and the second exists check turns that early end into a failure that shows
    // service.out.
    bool start() {
        os::RunOptions opts;
        opts.output = os::Output::kToFile;
        opts.outputFile = dir_ + "/service.out";
        proc_ = os::Process::start(argv_, opts);
        bool ended = false;
        os::ProcessResult r;
        bool up = poll([&] {
            ended = ended || proc_.wait(std::chrono::milliseconds(1), nullptr, &r);
            return ended || std::filesystem::exists(dir_ + "/port");
        }) && std::filesystem::exists(dir_ + "/port");
        if (!up) ADD_FAILURE() << argv_[1] << ": " << readFile(dir_ + "/service.out");
        return up;
    }
    void stop() { proc_.kill(); }
    // std::atoi gives 0 when the port file is missing or holds no number.
    int port() const { return std::atoi(readFile(dir_ + "/port").c_str()); }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> argv_;
    os::Process proc_;
};

std::vector<Json::Value> gatewayRequests(const Service& g) {
    std::vector<Json::Value> out;
    std::istringstream in(readFile(g.dir() + "/requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        Json::Value v;
        if (Json::Reader().parse(line, v)) out.push_back(v);
    }
    return out;
}

std::vector<std::string> mails(const Service& sink) {
    std::vector<std::string> out;
    // Files are read from mail-1.eml upward, and the first missing number ends the list.
    for (int i = 1; std::filesystem::exists(sink.dir() + "/mail-" + std::to_string(i) + ".eml"); ++i)
        out.push_back(readFile(sink.dir() + "/mail-" + std::to_string(i) + ".eml"));
    return out;
}

// Holds undecoded bits in val and emits the top byte whenever eight or more are held: four
// alphabet characters give 24 bits and three bytes, and two give 12 bits, one byte and four bits
// left over.
std::string base64Decode(const std::string& in) {
    std::string out;
    int bits = 0, val = 0;
    for (char c : in) {
        const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Characters outside the alphabet, such as '=' padding and line breaks, are skipped. The
        // null check is needed because strchr finds the terminator for '\0'.
        const char* p = c ? std::strchr(t, c) : nullptr;
        if (!p) continue;
        val = (val << 6) | int(p - t);
        if ((bits += 6) >= 8) out += char((val >> (bits -= 8)) & 0xff);
    }
    return out;
}

}  // namespace
