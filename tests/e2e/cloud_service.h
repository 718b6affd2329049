// cloudd (the local HTTPS stand-in of the account service and of the
// download host) in a folder of its own, with a certificate of the wanted
// kind made by openssl.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "server_harness.h"

class CloudService {
public:
    enum class Cert { Good, WrongName, Expired };

    CloudService(const std::string& name, Cert kind) {
        dir_ = std::string(BRENLA_TEST_TMP) + "/cloudd_" + name + "_" + std::to_string(::getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string san = kind == Cert::WrongName ? "subjectAltName=DNS:wrong.invalid" : "subjectAltName=IP:127.0.0.1";
        std::vector<std::string> req = {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes", "-keyout", dir_ + "/u.key.pem", "-subj", "/CN=127.0.0.1",
                                        "-addext", san};
        if (kind == Cert::Expired) {
            // A certificate that ended in 2020: signed by itself through `openssl ca`.
            writeFile(dir_ + "/ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + dir_ + "/index.txt\nnew_certs_dir=" + dir_ +
                                            "\nserial=" + dir_ + "/serial\ndefault_md=sha256\npolicy=p\n"
                                            "copy_extensions=copy\n[p]\ncommonName=supplied\n");
            writeFile(dir_ + "/index.txt", "");
            writeFile(dir_ + "/serial", "01\n");
            req.insert(req.end(), {"-new", "-out", dir_ + "/req.csr"});
            run(req);
            run({"openssl", "ca", "-batch", "-config", dir_ + "/ca.cnf", "-selfsign", "-keyfile", dir_ + "/u.key.pem",
                 "-in", dir_ + "/req.csr", "-out", dir_ + "/u.cert.pem", "-startdate", "20200101000000Z", "-enddate",
                 "20200102000000Z"});
        } else {
            req.insert(req.end(), {"-x509", "-days", "2", "-out", dir_ + "/u.cert.pem"});
            run(req);
        }
    }

    // True when it listens, on the HTTPS port it picked and wrote into its
    // start-up file.
    bool start() {
        std::string tst = dir_ + "/datahome/Brenla/logs/.tst";
        std::filesystem::remove(tst);
        os::RunOptions opts;
        opts.workDir = dir_;
        opts.output = os::Output::kToFile;
        opts.outputFile = dir_ + "/out.txt";
        opts.env = {"XDG_DATA_HOME=" + dir_ + "/datahome"};
        proc_ = os::Process::start({CLOUDD_PROGRAM}, opts);
        for (int i = 0; i < 600 && proc_.running(); ++i) {
            std::istringstream in(readFile(tst));
            std::string device;
            int http = 0, https = 0;
            if (in >> device >> http >> https) {
                port_ = https;
                return port_ > 0;
            }
            os::ProcessResult r;
            if (proc_.wait(std::chrono::milliseconds(100), nullptr, &r)) break;
        }
        return false;
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string caFile() const { return dir_ + "/u.cert.pem"; }
    // Its working folder: update descriptions and dl/ files go here.
    const std::string& dir() const { return dir_; }

private:
    void run(const std::vector<std::string>& argv) {
        auto r = os::runProcess(argv);
        ASSERT_TRUE(r.ok()) << r.output;
    }
    std::string dir_;
    int port_ = 0;
    os::Process proc_;
};
