// Runs the album-art stand-in (art_service.cc) for a test: a fresh folder,
// a self-signed certificate for 127.0.0.1 made now, the program started and
// its ports read back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "process.h"

class ArtService {
  public:
    // `name` tells tests apart: the folder is <BRENLA_TEST_TMP>/art_<name>_<pid>.
    explicit ArtService(const std::string& name, const std::string& key = "test-key") : key_(key) {
        dir_ = std::string(BRENLA_TEST_TMP) + "/art_" + name + "_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/files");
    }

    // False (with a failure recorded) when the certificate or the program
    // would not come up.
    bool start() {
        auto cert = os::runProcess(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!cert.ok()) {
            ADD_FAILURE() << "openssl: " << cert.output;
            return false;
        }
        os::RunOptions opts;
        opts.output = os::Output::kToFile;
        opts.outputFile = dir_ + "/service.out";
        proc_ = os::Process::start({ART_SERVICE_PROGRAM, dir_, key_}, opts);
        for (int i = 0; i < 600 && proc_.running(); ++i) {
            std::ifstream in(dir_ + "/port");
            if (in >> port_ >> deadPort_) return true;
            os::ProcessResult r;
            if (proc_.wait(std::chrono::milliseconds(100), nullptr, &r)) break;  // it ended
        }
        ADD_FAILURE() << "art_service did not start: " << read(dir_ + "/service.out");
        return false;
    }

    // "artist<TAB>album<TAB>answer" lines.
    void setTable(const std::string& lines) {
        std::ofstream(dir_ + "/table.txt", std::ios::binary) << lines;
    }
    void addFile(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ + "/files/" + name, std::ios::binary) << bytes;
    }

    const std::string& dir() const { return dir_; }
    const std::string& key() const { return key_; }
    std::string caFile() const { return dir_ + "/cert.pem"; }
    // "127.0.0.1:<port>", as the server's host setting names it.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string deadHost() const { return "127.0.0.1:" + std::to_string(deadPort_); }
    std::string url(const std::string& path) const { return "https://" + host() + path; }
    // The targets asked so far, one a line.
    std::string requests() const { return read(dir_ + "/requests.log"); }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::string dir_, key_;
    int port_ = 0, deadPort_ = 0;
    os::Process proc_;
};
