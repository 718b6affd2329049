// The update check and the upgrade program against cloudd as the download
// host (HTTPS with a certificate made here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cloud_service.h"
#include "logger.h"
#include "process.h"
#include "server_harness.h"
#include "update_check.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

std::string scratch(const std::string& name) {
    std::string dir = std::string(BRENLA_TEST_TMP) + "/update_" + name + "_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string description(const std::string& version, const std::string& filename, const std::string& url,
                        long long size) {
    return "{\"version\":\"" + version + "\",\"filename\":\"" + filename + "\",\"url\":\"" + url +
           "\",\"filesize\":" + std::to_string(size) + "}";
}

TEST(UpdateE2E, OffersOnlyNewerSafeDescriptions) {
    CloudService host("update_host", CloudService::Cert::Good);
    ASSERT_TRUE(host.start());
    std::string data = scratch("check");
    ctl::CLogger log(data + "/logs");
    ctl::UpdateCheckConfig config{host.base(), data, host.caFile(), "1.2.10.0", false};
    const std::string deb = "Brenla_1.3.0.0_installer.deb";
    const std::string url = host.base() + "/dl/" + deb;
    struct Case {
        const char* what;
        std::string json;
        bool offered;
        const char* logged;
    } cases[] = {
        {"a newer version", description("1.3.0.0", deb, url, 1000), true, "down load update.json file success."},
        {"an older version", description("1.2.9.9", deb, url, 1000), false, "update.json: version 1.2.9.9"},
        {"no version", "{\"filename\":\"" + deb + "\",\"url\":\"" + url + "\",\"filesize\":5}", false,
         "update.json: version 0.0.0.0"},
        {"plain HTTP", description("9.0.0.0", deb, "http://127.0.0.1:1/" + deb, 1000), false,
         "[Error]update.json is refused: url is not HTTPS"},
        {"a folder in the name", description("9.0.0.0", "../" + deb, url, 1000), false,
         "[Error]update.json is refused: filename is not a plain file name"},
        {"a path for a name", description("9.0.0.0", "/usr/bin/" + deb, url, 1000), false,
         "[Error]update.json is refused: filename is not a plain file name"},
        {"not JSON", "{\"version\":\"9.0.0.0\",", false, "[Error]update.json is refused: not a JSON object"},
    };
    for (const auto& c : cases) {
        writeFile(host.dir() + "/update-pcapp.json", c.json);
        ctl::UpdateInfo offer;
        EXPECT_EQ(ctl::CheckForUpdate(config, &log, &offer), c.offered) << c.what;
        if (c.offered) {
            EXPECT_EQ(offer.version, "1.3.0.0");
            EXPECT_EQ(offer.url, url);
        }
        EXPECT_EQ(readFile(data + "/update.json"), c.json) << c.what;
        log.Close();
        EXPECT_NE(readFile(data + "/logs/Brenla.log").find(c.logged), std::string::npos) << c.what;
        fs::remove(data + "/logs/Brenla.log");
    }
    // No description on the host: a failed download, no old file left.
    fs::remove(host.dir() + "/update-pcapp.json");
    ctl::UpdateInfo offer;
    EXPECT_FALSE(ctl::CheckForUpdate(config, &log, &offer));
    EXPECT_FALSE(fs::exists(data + "/update.json"));
    log.Close();
    EXPECT_NE(readFile(data + "/logs/Brenla.log").find("[Error]down load update.json failed."), std::string::npos);

    // The test channel has its own path and offers any valid description.
    writeFile(host.dir() + "/update-pcbjtest.json", description("1.0.0.0", deb, url, 1000));
    config.testChannel = true;
    EXPECT_TRUE(ctl::CheckForUpdate(config, &log, &offer));
    std::string requests = readFile(host.dir() + "/requests.txt");
    EXPECT_NE(requests.find("/pcapp/update.json?skq="), std::string::npos) << requests;
    EXPECT_NE(requests.find("/pcbjtest/update.json?skq="), std::string::npos) << requests;

    // A host that cannot prove its name is no download host.
    CloudService wrong("update_wrong", CloudService::Cert::WrongName);
    ASSERT_TRUE(wrong.start());
    writeFile(wrong.dir() + "/update-pcbjtest.json", description("9.0.0.0", deb, url, 1000));
    ctl::UpdateCheckConfig other{wrong.base(), data, wrong.caFile(), "1.2.10.0", true};
    EXPECT_FALSE(ctl::CheckForUpdate(other, &log, &offer));
    log.Close();
}

// The upgrade program with a test's install command and a stand-in for
// Brenla, both scripts that leave a mark.
class Upgrade : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.start());
        dir_ = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        dataFolder_ = dir_ + "/datahome/Brenla";
        fs::create_directories(dataFolder_);
        fs::create_directories(host_.dir() + "/dl");
        writeFile(host_.dir() + "/dl/" + deb_, std::string(4096, 'd'));
        script(dir_ + "/install.sh", "echo \"$1 $(stat -c %s \"$1\")\" > " + dir_ + "/installed\necho installing\n");
        script(dir_ + "/brenla.sh", "echo started > " + dir_ + "/started\n");
    }
    void script(const std::string& path, const std::string& body) {
        writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    os::ProcessResult run() {
        os::RunOptions opts;
        opts.env = {"XDG_DATA_HOME=" + dir_ + "/datahome"};
        opts.timeLimit = 60s;
        return os::runProcess({std::string(BRENLA_BIN_DIR) + "/upgrade", "--install-command", dir_ + "/install.sh",
                               "--ca-file", host_.caFile(), "--brenla", dir_ + "/brenla.sh"},
                              opts);
    }
    // Brenla is started detached: its mark appears a moment later.
    bool brenlaStarted() {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (readFile(dir_ + "/started") == "started\n") return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string log() { return readFile(dataFolder_ + "/logs/Brenla.log"); }

    CloudService host_{"upgrade_host", CloudService::Cert::Good};
    std::string dir_, dataFolder_;
    const std::string deb_ = "Brenla_2.0.0.0_installer.deb";
};

TEST_F(Upgrade, FetchesChecksInstallsAndStartsBrenla) {
    writeFile(dataFolder_ + "/update.json", description("2.0.0.0", deb_, host_.base() + "/dl/" + deb_, 4096));
    os::ProcessResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.output << log();
    EXPECT_EQ(readFile(dir_ + "/installed"), dataFolder_ + "/" + deb_ + " 4096\n");
    EXPECT_TRUE(brenlaStarted());
    EXPECT_NE(log().find("[Operation]upgrade: version 2.0.0.0 installed."), std::string::npos) << log();
    EXPECT_NE(log().find("[Normal]upgrade: installing"), std::string::npos) << log();
}

TEST_F(Upgrade, RefusesAWrongSizeOrAPlainHttpUrlAndStillStartsBrenla) {
    struct Case {
        const char* what;
        std::string json;
        const char* logged;
    } cases[] = {
        {"a size other than announced", description("2.0.0.0", deb_, host_.base() + "/dl/" + deb_, 4095),
         "has 4096 bytes, not 4095: deleted, not installed."},
        {"plain HTTP", description("2.0.0.0", deb_, "http://127.0.0.1:9/dl/" + deb_, 4096),
         "update.json is refused: url is not HTTPS"},
        {"a name with a folder", description("2.0.0.0", "../" + deb_, host_.base() + "/dl/" + deb_, 4096),
         "update.json is refused: filename is not a plain file name"},
        {"no such installer", description("2.0.0.0", deb_, host_.base() + "/dl/missing.deb", 4096),
         "the download failed: status 404"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ + "/started");
        writeFile(dataFolder_ + "/update.json", c.json);
        os::ProcessResult r = run();
        EXPECT_EQ(r.exitCode, 1) << c.what << r.output;
        EXPECT_FALSE(fs::exists(dir_ + "/installed")) << c.what;
        EXPECT_FALSE(fs::exists(dataFolder_ + "/" + deb_)) << c.what;
        EXPECT_TRUE(brenlaStarted()) << c.what;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << "\n" << log();
    }
}

}  // namespace
