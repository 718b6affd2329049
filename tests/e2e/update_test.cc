// The update check and the upgrade program against cloudd as the download
// host (HTTPS with a certificate made here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "cloud_service.h"
#include "logger.h"
#include "process.h"
#include "server_harness.h"
#include "server_studio.h"
#include "settings.h"
#include "update_check.h"
#include "update_seam.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Gives each test its own folder, named by the test and the process id and emptied first, so files
// from an earlier run cannot pass for this one's.
std::string scratch(const std::string& name) {
    std::string dir = std::string(BRENLA_TEST_TMP) + "/update_" + name + "_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Builds the description by plain concatenation: filesize goes in as a number, and the other
// values go in as strings copied as given.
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
    // Each case holds what is put on the host, whether an offer is expected, and a text the log
    // must contain afterwards.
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
        // The fetched body is kept as update.json whether it is offered or not, even when it is
        // refused or is not JSON.
        EXPECT_EQ(readFile(data + "/update.json"), c.json) << c.what;
        // The log is closed before it is read and removed afterwards, so each case searches only
        // the lines written by its own check.
        log.Close();
        EXPECT_NE(readFile(data + "/logs/Brenla.log").find(c.logged), std::string::npos) << c.what;
        fs::remove(data + "/logs/Brenla.log");
    }
    // A "description" of more than a MiB is not fetched whole.
    writeFile(host.dir() + "/update-pcapp.json", description("9.0.0.0", deb, url, 1000) + std::string(2 << 20, ' '));
    // The description plus 2 << 20 = 2,097,152 spaces is over the 1,048,576-byte cap, so the check
    // fails and leaves no update.json, not even the one the last case saved.
    ctl::UpdateInfo big;
    EXPECT_FALSE(ctl::CheckForUpdate(config, &log, &big));
    EXPECT_FALSE(fs::exists(data + "/update.json"));
    log.Close();
    EXPECT_NE(readFile(data + "/logs/Brenla.log").find("the body is longer than 1048576 bytes"), std::string::npos);
    fs::remove(data + "/logs/Brenla.log");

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
    // The host serves a 4096-byte installer under /dl/. install.sh records the path it is given
    // and that file's size in "installed", and brenla.sh writes "started", so the tests can see
    // what upgrade ran and with what.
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
        // XDG_DATA_HOME points at datahome, so upgrade reads datahome/Brenla/update.json and
        // writes its log and download there. The run is cut off after 60 s.
        opts.env = {"XDG_DATA_HOME=" + dir_ + "/datahome"};
        opts.timeLimit = 60s;
        return os::runProcess({std::string(BRENLA_BIN_DIR) + "/upgrade", "--install-command", dir_ + "/install.sh",
                               "--ca-file", host_.caFile(), "--brenla", dir_ + "/brenla.sh"},
                              opts);
    }
    // Brenla is started detached: its mark appears a moment later.
    bool brenlaStarted() {
        // Polls the mark every 20 ms for up to 10 s, so a run that never starts Brenla fails here
        // instead of hanging.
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
    // Announces exactly the 4096 bytes the host serves, so the download is kept in the data folder
    // and handed whole to the install command.
    writeFile(dataFolder_ + "/update.json", description("2.0.0.0", deb_, host_.base() + "/dl/" + deb_, 4096));
    os::ProcessResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.output << log();
    EXPECT_EQ(readFile(dir_ + "/installed"), dataFolder_ + "/" + deb_ + " 4096\n");
    EXPECT_TRUE(brenlaStarted());
    EXPECT_NE(log().find("[Operation]upgrade: version 2.0.0.0 installed."), std::string::npos) << log();
    EXPECT_NE(log().find("[Normal]upgrade: installing"), std::string::npos) << log();
}

// The host serves 4096 bytes, so an announced 4095 is exceeded and 4097 is never reached. In every
// case upgrade exits 1, runs no install, leaves neither the installer nor its .part file, and
// still starts Brenla.
TEST_F(Upgrade, RefusesAWrongSizeOrAPlainHttpUrlAndStillStartsBrenla) {
    struct Case {
        const char* what;
        std::string json;
        const char* logged;
    } cases[] = {
        {"more than announced", description("2.0.0.0", deb_, host_.base() + "/dl/" + deb_, 4095),
         "has more than 4095 bytes: deleted, not installed."},
        {"less than announced", description("2.0.0.0", deb_, host_.base() + "/dl/" + deb_, 4097),
         "has 4096 bytes, not 4097: deleted, not installed."},
        {"plain HTTP", description("2.0.0.0", deb_, "http://127.0.0.1:9/dl/" + deb_, 4096),
         "update.json is refused: url is not HTTPS"},
        {"a name with a folder", description("2.0.0.0", "../" + deb_, host_.base() + "/dl/" + deb_, 4096),
         "update.json is refused: filename is not a plain file name"},
        {"no such installer", description("2.0.0.0", deb_, host_.base() + "/dl/missing.deb", 4096),
         "the download failed: status 404"},
    };
    for (const auto& c : cases) {
        // The mark is removed before each run so brenlaStarted sees this run's start, not the
        // previous case's.
        fs::remove(dir_ + "/started");
        writeFile(dataFolder_ + "/update.json", c.json);
        os::ProcessResult r = run();
        EXPECT_EQ(r.exitCode, 1) << c.what << r.output;
        EXPECT_FALSE(fs::exists(dir_ + "/installed")) << c.what;
        EXPECT_FALSE(fs::exists(dataFolder_ + "/" + deb_)) << c.what;
        EXPECT_FALSE(fs::exists(dataFolder_ + "/." + deb_ + ".part")) << c.what;
        EXPECT_TRUE(brenlaStarted()) << c.what;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << "\n" << log();
    }
}

// The update seam as the controller runs it: posts to the main thread are
// queued here and run by the test (its "main thread"); the owner's answers
// are scripted.
class UpdateSeam : public ::testing::Test, public ctl::IControllerEvents, public ctl::IOwnerDialogs {
protected:
    // The studio is one instance for the whole process, so its settings and update state are reset
    // for every test. State 1 is the one the sign-in test treats as nothing required.
    void SetUp() override {
        ASSERT_TRUE(host_.start());
        dir_ = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", (dir_ + "/datahome").c_str(), 1);
        fs::create_directories(dir_ + "/datahome/Brenla/logs");
        fs::create_directories(dir_ + "/work");
        log_ = std::make_unique<ctl::CLogger>(dir_ + "/datahome/Brenla/logs");
        auto& studio = ctl::CServerStudio::Instance();
        studio.settings = {};
        studio.updateState = 1;
    }
    void TearDown() override {
        // The seam is destroyed before XDG_DATA_HOME is unset, since destroying it waits for a
        // running check that may still use the data folder.
        seam_.reset();
        ::unsetenv("XDG_DATA_HOME");
    }
    void offer(const std::string& version) {
        writeFile(host_.dir() + "/update-pcapp.json", description(version, deb_, host_.base() + "/dl/" + deb_, 10));
    }
    void makeSeam(bool withDialogs = true) {
        // Passing no dialogs makes the seam headless. The upgrade path is never run here; it only
        // shows up in what PostQuit records.
        ctl::UpdateSeamOptions o{host_.base(), host_.caFile(), "1.2.10.0", dir_ + "/work",
                                 withDialogs ? this : nullptr, "/opt/brenla/upgrade"};
        seam_ = ctl::MakeUpdateSeam(o, *this, log_.get());
    }
    // Runs what was posted until cond() holds (20 s at most).
    bool until(const std::function<bool()>& cond) {
        // Runs posted functions one at a time until cond() holds. After 20 s without a post it
        // returns one last cond().
        auto end = std::chrono::steady_clock::now() + 20s;
        while (!cond()) {
            std::unique_lock l(mutex_);
            if (!cv_.wait_until(l, end, [&] { return !posts_.empty(); })) return cond();
            auto fn = std::move(posts_.front());
            posts_.pop_front();
            // The lock is released before fn runs, because fn may post again through
            // RunOnMainThread, which takes the same non-recursive mutex.
            l.unlock();
            fn();
        }
        return true;
    }
    std::string log() {
        log_->Close();
        return readFile(dir_ + "/datahome/Brenla/logs/Brenla.log");
    }
    size_t requests() {
        std::string r = readFile(host_.dir() + "/requests.txt");
        size_t n = 0;
        // Counts each occurrence of "update.json" in the host's request log, one per check
        // request, searching again from one past each hit.
        for (size_t at = r.find("update.json"); at != std::string::npos; at = r.find("update.json", at + 1)) ++n;
        return n;
    }

    // IControllerEvents
    void PostNetworkEvent(int, int) override {}
    void PostKeepAwake() override {}
    void PostRestart() override {}
    void PostQuit(const std::vector<std::string>& thenRun) override {
        // An empty vector records a plain quit, as the declined required update expects; a filled
        // one names the program to run after quitting.
        quits_.push_back(thenRun);
    }
    bool Running() const override { return true; }
    void RunOnMainThread(std::function<void()> fn) override {
        std::lock_guard l(mutex_);
        posts_.push_back(std::move(fn));
        cv_.notify_all();
    }
    // IOwnerDialogs
    UpdateChoice OfferUpdate(const std::string& version) override {
        asked_.push_back("offer " + version);
        // Records each question so the test can check which dialog was shown and with which
        // version.
        return choice_;
    }
    bool AskRequiredUpdate() override {
        asked_.push_back("required");
        return acceptRequired_;
    }
    bool AskReboot() override { return false; }

    CloudService host_{"update_seam", CloudService::Cert::Good};
    std::string dir_;
    const std::string deb_ = "Brenla_1.3.0.0_installer.deb";
    std::unique_ptr<ctl::CLogger> log_;
    std::unique_ptr<ctl::IUpdateCheck> seam_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> posts_;
    std::vector<std::vector<std::string>> quits_;
    std::vector<std::string> asked_;
    UpdateChoice choice_ = kUpdateLater;
    bool acceptRequired_ = false;
};

TEST_F(UpdateSeam, AnAcceptedOfferHandsOverToUpgradeAndNeverIsKept) {
    offer("1.3.0.0");
    // With kUpdateNow the seam is expected to quit and name the upgrade program, given the CA
    // file, as what runs next.
    choice_ = kUpdateNow;
    makeSeam();
    seam_->Start();
    ASSERT_TRUE(until([&] { return !quits_.empty(); })) << log();
    EXPECT_EQ(asked_, std::vector<std::string>{"offer 1.3.0.0"});
    EXPECT_EQ(quits_[0], (std::vector<std::string>{"/opt/brenla/upgrade", "--ca-file", host_.caFile()}));
    // What upgrade reads is the description that was offered.
    EXPECT_NE(readFile(dir_ + "/datahome/Brenla/update.json").find("\"1.3.0.0\""), std::string::npos);

    // "Never": saved in config.json, and the next start does not look.
    quits_.clear();
    asked_.clear();
    choice_ = kUpdateNever;
    makeSeam();
    seam_->Start();
    ASSERT_TRUE(until([&] { return !asked_.empty(); }));
    ctl::UserSettings saved;
    ASSERT_EQ(ctl::LoadSettings(dir_ + "/datahome/Brenla/config.json", &saved), ctl::LoadResult::Loaded);
    EXPECT_TRUE(saved.neverupdate);
    // The count is taken after the second seam has checked, so any request from the third seam
    // would raise it.
    size_t before = requests();
    makeSeam();
    seam_->Start();
    seam_.reset();  // waits for a check that would have run
    EXPECT_EQ(requests(), before);
    EXPECT_TRUE(quits_.empty());
    std::string text = log();
    EXPECT_NE(text.find("Update...[CHomeServerControlDlg::OnInformUpdateMessage] 1.3.0.0"), std::string::npos);
    EXPECT_NE(text.find("Don't show update again."), std::string::npos) << text;
}

// A required update (state 2) is asked for at sign-in even with neverupdate
// set: declined, Brenla ends; accepted, the update is looked for and
// installed, or, when the host has none, nothing happens.
TEST_F(UpdateSeam, ARequiredUpdateAtSignIn) {
    auto& studio = ctl::CServerStudio::Instance();
    studio.settings.neverupdate = true;
    // neverupdate is set so that Start makes no check of its own and only AtSignIn can ask. State
    // 2 marks the update as required.
    studio.updateState = 2;
    offer("1.3.0.0");
    struct Case {
        const char* what;
        bool accept;
        std::string offered;
        std::vector<std::vector<std::string>> quits;
    } cases[] = {
        {"declined", false, "1.3.0.0", {{}}},
        {"accepted", true, "1.3.0.0", {{"/opt/brenla/upgrade", "--ca-file", host_.caFile()}}},
        {"accepted, nothing newer", true, "1.2.10.0", {}},
    };
    for (const auto& c : cases) {
        quits_.clear();
        asked_.clear();
        acceptRequired_ = c.accept;
        offer(c.offered);
        makeSeam();
        seam_->Start();  // neverupdate: no automatic check
        seam_->AtSignIn();
        ASSERT_TRUE(until([&] { return !asked_.empty(); })) << c.what;
        if (!c.accept || !c.quits.empty())
            EXPECT_TRUE(until([&] { return !quits_.empty(); })) << c.what << "\n" << log();
        else
            EXPECT_TRUE(until([&] { return log().find("No update to install was found") != std::string::npos; }));
        EXPECT_EQ(asked_, std::vector<std::string>{"required"}) << c.what;
        // The declined case expects one plain quit, the empty vector, while the last case expects
        // none at all.
        EXPECT_EQ(quits_, c.quits) << c.what;
    }
    // Nothing required: nothing asked.
    studio.updateState = 1;
    // With state back at 1 the sign-in asks nothing. Resetting the seam waits for its work, so
    // asked_ is final when it is checked.
    asked_.clear();
    makeSeam();
    seam_->AtSignIn();
    seam_.reset();
    EXPECT_TRUE(asked_.empty());
}

TEST_F(UpdateSeam, HeadlessNothingIsAskedAndBrenlaRunsOn) {
    offer("1.3.0.0");
    // Without dialogs the newer version is only logged as not offered. At sign-in the required
    // update (state 3 here) is also only logged, and there is no quit in either case.
    makeSeam(false);
    seam_->Start();
    ASSERT_TRUE(until([&] { return log().find("Headless: the update to 1.3.0.0 is not offered") != std::string::npos; }));
    ctl::CServerStudio::Instance().updateState = 3;
    seam_->AtSignIn();
    ASSERT_TRUE(until([&] { return log().find("An update is required for this computer; headless") != std::string::npos; }));
    EXPECT_TRUE(quits_.empty());
}

}  // namespace
