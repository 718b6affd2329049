// The set-up wizard, the social sign-in dialog and the settings' account
// area, offscreen, driven with QTest against the real BrenlaStreamer and
// cloudd (the account service's stand-in). Each page and dialog is saved as
// a PNG under testtmp/wizard_pictures. Every wait polls for its condition
// with a deadline while Qt's events run.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "account.h"
#include "account_area.h"
#include "autostart.h"
#include "browser_sign_in.h"
#include "cloud_service.h"
#include "data_folder.h"
#include "digest.h"
#include "logger.h"
#include "server_harness.h"
#include "server_studio.h"
#include "settings.h"
#include "setup_wizard.h"
#include "startup_file.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;

QApplication& App() {
    static int argc = 1;
    static char name[] = "wizard_e2e_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs Qt's events until `cond` holds; false at the deadline.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    auto deadline = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string PicturesFolder() {
    std::string d = std::string(BRENLA_TEST_TMP) + "/wizard_pictures";
    fs::create_directories(d);
    return d;
}

void SavePicture(QWidget* w, const std::string& name) {
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(PicturesFolder() + "/" + name + ".png"), "PNG")) << name;
}

template <class T>
T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// The open information box whose text is `text` (null when none).
QMessageBox* MessageShowing(const std::string& text = "") {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && (text.empty() || box->text().toStdString() == text)) return box;
    }
    return nullptr;
}

void CloseMessage(QMessageBox* box, QMessageBox::StandardButton which = QMessageBox::Ok) {
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
    QApplication::processEvents();
}

// A world for one test: the server (sessions on), the account service, the
// scratch data and config homes, the studio pointed at both.
class WizardTest : public ::testing::Test {
protected:
    void Begin(const std::string& name, const std::string& cnf = "vxSessionTTL 86400\n") {
        App();
        server_ = std::make_unique<ServerUnderTest>("wiz_" + name, cnf);
        home_ = server_->workDir() + "/datahome";
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (server_->workDir() + "/config").c_str(), 1);
        ASSERT_TRUE(EnsureDataFolders());
        GetLogger(LogsFolder());
        ASSERT_TRUE(server_->start());
        auto& s = CServerStudio::Instance();
        s.settings = UserSettings{};
        s.signedInThisRun = false;
        UseServer();
        account_ = std::make_unique<CAccount>(s, server_->workDir());
    }
    void StartCloud(const std::string& name) {
        cloud_ = std::make_unique<CloudService>("wiz_" + name, CloudService::Cert::Good);
        ASSERT_TRUE(cloud_->start());
        auto& s = CServerStudio::Instance();
        s.cloudBase = cloud_->base();
        s.SetCaFile(cloud_->caFile());
    }
    void UseServer() {
        StartupInfo info;
        ASSERT_TRUE(ReadStartupFile(server_->tstPath(), &info));
        CServerStudio::Instance().UseStartupInfo(info);
    }
    WizardContext Context() {
        WizardContext c;
        c.account = account_.get();
        c.studio = &CServerStudio::Instance();
        c.program = std::string(BRENLA_BIN_DIR) + "/Brenla";
        c.restartServer = [this](std::function<void(bool)> done) {
            ++restarts_;
            server_->shutdown();
            bool ok = server_->start();
            if (ok) UseServer();
            done(ok);
        };
        c.authQueryIntervalMs = 50;
        c.authQueryTries = 20;
        return c;
    }
    // The program's log (the first test of a process named its folder).
    std::string AppLog() const { return readFile(Logger()->currentPath()); }
    Json::Value ConfigJson() const {
        Json::Value v;
        Json::Reader().parse(readFile(home_ + "/Brenla/config.json"), v);
        return v;
    }
    std::string VxCnfText() const { return readFile(server_->workDir() + "/vx.cnf"); }

    void Click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        QApplication::processEvents();
    }
    void Next(CSetupInti& wiz) { Click(Child<QPushButton>(&wiz, "next")); }
    // On the button's circle: the middle of a wide radio button is no part of it.
    void Choose(CSetupInti& wiz, const char* radio) {
        auto* r = Child<QRadioButton>(&wiz, radio);
        ASSERT_NE(r, nullptr);
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(8, r->height() / 2));
        QApplication::processEvents();
        ASSERT_TRUE(r->isChecked()) << radio;
    }
    void Type(CSetupInti& wiz, const char* name, const std::string& text) {
        auto* e = Child<QLineEdit>(&wiz, name);
        e->clear();
        QTest::keyClicks(e, QString::fromStdString(text));
    }
    bool OnPage(CSetupInti& wiz, int page, std::chrono::milliseconds limit = 60s) {
        return WaitFor([&] { return wiz.currentPage() == page; }, limit);
    }

    std::unique_ptr<ServerUnderTest> server_;
    std::unique_ptr<CloudService> cloud_;
    std::unique_ptr<CAccount> account_;
    std::string home_;
    int restarts_ = 0;
};

TEST_F(WizardTest, SkipTourCancels) {
    Begin("skip");
    CSetupInti wiz(Context());
    wiz.show();
    Choose(wiz, "choice1");
    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageSignUpWith));
    SavePicture(&wiz, "page3_sign_up_with");
    Choose(wiz, "signUpWith2");
    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageRegister));
    SavePicture(&wiz, "page4_register");
    EXPECT_FALSE(Child<QPushButton>(&wiz, "next")->isEnabled());
    Click(Child<QPushButton>(&wiz, "previous"));
    EXPECT_EQ(wiz.currentPage(), kPageSignUpWith);
    Click(Child<QPushButton>(&wiz, "skip"));
    EXPECT_FALSE(wiz.isVisible());
    EXPECT_EQ(wiz.result(), 2);
}

TEST_F(WizardTest, AStoredUserWithoutDigestOpensOnTheSignInPage) {
    Begin("stack");
    CServerStudio::Instance().settings.username = "Ann@Example.org";
    CSetupInti wiz(Context());
    wiz.show();
    EXPECT_EQ(wiz.pageStack(), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(Child<QLineEdit>(&wiz, "email")->text().toStdString(), "Ann@Example.org");
    EXPECT_EQ(Child<QLineEdit>(&wiz, "password")->text().toStdString(), "");
    EXPECT_FALSE(Child<QPushButton>(&wiz, "next")->isEnabled());
    SavePicture(&wiz, "page1_sign_in");
    Click(Child<QPushButton>(&wiz, "previous"));
    EXPECT_EQ(wiz.currentPage(), kPageAccountType);
    SavePicture(&wiz, "page2_account_type");
    EXPECT_NE(AppLog().find("login UI,select login mode and input user info."), std::string::npos);
}

TEST_F(WizardTest, RegisterFormChecksWhileTyping) {
    Begin("form");
    CSetupInti wiz(Context());
    wiz.show();
    Choose(wiz, "choice1");
    Next(wiz);
    Choose(wiz, "signUpWith2");
    Next(wiz);
    ASSERT_EQ(wiz.currentPage(), kPageRegister);
    auto* error = Child<QLabel>(&wiz, "registerError");
    auto* next = Child<QPushButton>(&wiz, "next");
    Type(wiz, "first", "Ann");
    Type(wiz, "last", "Lee");
    Type(wiz, "regEmail", "ann@cdef");
    EXPECT_EQ(error->text().toStdString(), kString106);
    Type(wiz, "regEmail", "ann@cd.ef");
    Type(wiz, "regPassword", "12345");
    EXPECT_EQ(error->text().toStdString(), kString142);
    Type(wiz, "regPassword", "123456");
    Type(wiz, "regConfirm", "123457");
    EXPECT_EQ(error->text().toStdString(), kString105);
    Type(wiz, "regConfirm", "123456");
    EXPECT_EQ(error->text().toStdString(), "");
    EXPECT_FALSE(next->isEnabled());  // the agreement box is not ticked
    Click(Child<QCheckBox>(&wiz, "agree"));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_NE(AppLog().find("You clicked I agreement checkbox."), std::string::npos);
    // The fields stop at their limits.
    Type(wiz, "first", std::string(70, 'n'));
    EXPECT_EQ(Child<QLineEdit>(&wiz, "first")->text().size(), 63);
    Type(wiz, "regEmail", std::string(130, 'e'));
    EXPECT_EQ(Child<QLineEdit>(&wiz, "regEmail")->text().size(), 127);
}

// A stand-in xdg-open first on PATH: it writes its arguments, one a line,
// into `record` and runs `then` (a shell script body; "$1" the address).
std::string FakeXdgOpen(const std::string& folder, const std::string& then = "") {
    fs::create_directories(folder);
    std::string record = folder + "/xdg-open.args";
    writeFile(folder + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n" + then);
    fs::permissions(folder + "/xdg-open", fs::perms::owner_all);
    std::string path = folder + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    return record;
}

TEST_F(WizardTest, TheSignInDialogOpensTheBrowserAndCancelEndsIt) {
    Begin("browser_cancel");
    std::string record = FakeXdgOpen(server_->workDir() + "/bin");
    auto& s = CServerStudio::Instance();
    s.cloudBase = "https://cloud.invalid:9";
    BrowserSignInOptions o{SocialStartUrl(s.cloudBase, 1, "h4ndle"), "h4ndle", 50, 1000};
    CBrowserTest dialog(*account_, s, o);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Brenla sign in");
    // The whole address, '#' and '&' included, as one argument: no shell.
    ASSERT_TRUE(WaitFor([&] { return readFile(record) == o.startUrl + "\n"; })) << readFile(record);
    SavePicture(&dialog, "browser_wait");
    Click(Child<QPushButton>(&dialog, "browserCancel"));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.outcome(), 3);
    std::string log = AppLog();
    EXPECT_NE(log.find("Delete monitor sign in thread."), std::string::npos);
    EXPECT_EQ(log.find("h4ndle"), std::string::npos) << "the handle fetches the account's digest";
    EXPECT_NE(log.find("/loginauth.html#c=p&t=f&s=***"), std::string::npos) << log;
}

TEST_F(WizardTest, NoAccountWithinTheTriesShowsInvalidToken) {
    Begin("browser_none");
    FakeXdgOpen(server_->workDir() + "/bin");
    auto& s = CServerStudio::Instance();
    s.cloudBase = "https://cloud.invalid:9";
    QWidget owner;
    BrowserSignInOptions o{SocialStartUrl(s.cloudBase, 0, "h"), "h", 10, 3};
    auto* dialog = new CBrowserTest(*account_, s, o, &owner);
    dialog->show();
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kInvalidToken) != nullptr; }));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->outcome(), -1);
    EXPECT_TRUE(s.settings.username.empty());
    CloseMessage(MessageShowing(kInvalidToken));
}

TEST_F(WizardTest, AccountAreaShowsTheSignedInAccount) {
    Begin("area_account");
    auto& s = CServerStudio::Instance();
    s.settings.username = "Ann@Example.org";
    AccountAreaContext c{account_.get(), &s, [] { return true; }, [] {}, [] {}};
    CAccountArea area(c);
    area.resize(520, 90);
    area.show();
    EXPECT_EQ(Child<QLabel>(&area, "accountLabel")->text().toStdString(),
              "This computer is signed into the Brenla account of ");
    EXPECT_NE(Child<QLabel>(&area, "accountLine")->text().toStdString().find("Ann@Example.org"), std::string::npos);
    SavePicture(&area, "account_area_signed_in");
    s.settings.makeComputerLocallyDiscoverable = true;
    s.deviceInfo = "192.0.2.7";
    area.Refresh();
    EXPECT_EQ(Child<QLabel>(&area, "accountLine")->text().toStdString(),
              "IP: 192.0.2.7 Port: " + std::to_string(server_->port()));
    EXPECT_EQ(Child<QPushButton>(&area, "accountButton")->text().toStdString(), "Exit");
    SavePicture(&area, "account_area_lan");
}

}  // namespace
}  // namespace ctl
