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
#include "folder_page.h"
#include "folder_service.h"
#include "logger.h"
#include "server_harness.h"
#include "server_studio.h"
#include "settings.h"
#include "setup_wizard.h"
#include "startup_file.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;

// One QApplication serves the whole process. It is made on first use and never deleted, and the
// offscreen platform is set before it is built. argc and argv are static because Qt requires them
// to stay valid for the application's lifetime.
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
    // The condition is checked before any events run, so a condition that already holds returns at
    // once. Otherwise Qt's events run for up to 20 ms, with a 5 ms sleep between rounds, until the
    // condition holds or the deadline passes.
    auto deadline = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The folder is created on every call, so the first picture of a run also makes it.
std::string PicturesFolder() {
    std::string d = std::string(BRENLA_TEST_TMP) + "/wizard_pictures";
    fs::create_directories(d);
    return d;
}

// Pending events are run first, so layout and painting are current when the widget is grabbed. A
// failed save is recorded as a failure under the picture's name.
void SavePicture(QWidget* w, const std::string& name) {
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(PicturesFolder() + "/" + name + ".png"), "PNG")) << name;
}

// The child is found by object name anywhere below w. A missing child records a failure but still
// returns null, so callers such as Click assert on it again.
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

// The ASSERT returns from this function only. After a failure here, the caller carries on.
void CloseMessage(QMessageBox* box, QMessageBox::StandardButton which = QMessageBox::Ok) {
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
    QApplication::processEvents();
}

// A world for one test: the server (sessions on), the account service, the
// scratch data and config homes, the studio pointed at both.
class WizardTest : public ::testing::Test {
protected:
    // The order matters. Qt must exist first. The XDG variables must be set before the data
    // folders and the logger are made, so that both land in the scratch home. The server must be
    // running before UseServer reads its start-up file. The studio is a process-wide singleton, so
    // its settings and signedInThisRun are reset for each test. The default vx.cnf turns sessions
    // on with a TTL of 86400.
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
    // The ASSERT comes after XDG_DATA_HOME has been restored, so a failed start cannot leave the
    // variable unset for the rest of the test. Afterwards, the studio's cloud address and CA point
    // at this service.
    void StartCloud(const std::string& name) {
        cloud_ = std::make_unique<CloudService>("wiz_" + name, CloudService::Cert::Good);
        // Its own data home (its start-up file), not the one this test set.
        std::string data = std::getenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DATA_HOME");
        bool started = cloud_->start();
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ASSERT_TRUE(started);
        auto& s = CServerStudio::Instance();
        s.cloudBase = cloud_->base();
        s.SetCaFile(cloud_->caFile());
    }
    // UseServer reads the server's start-up file into the studio. It runs again after every
    // restart, so that the studio follows the server's current run.
    void UseServer() {
        StartupInfo info;
        ASSERT_TRUE(ReadStartupFile(server_->tstPath(), &info));
        CServerStudio::Instance().UseStartupInfo(info);
    }
    // Context builds the set of hooks that connects the wizard to this world. A server restart
    // counts into restarts_, shuts the server down, starts it again, re-reads its start-up file on
    // success, and reports the outcome through done. The folder service is made once per fixture
    // and stores chosen folders in settings.dir. Account checks are polled 20 times every 50 ms,
    // about 1 s in all.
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
        if (!folders_) {
            FolderServiceHooks hooks;
            hooks.tray = [](int, const std::string&) {};
            hooks.save = [](const std::vector<LibraryFolder>& dir) { CServerStudio::Instance().settings.dir = dir; };
            hooks.importPlaylists = [](int) {};
            folders_ = std::make_unique<CFolderService>(CServerStudio::Instance(), std::vector<LibraryFolder>{}, hooks);
        }
        c.makeFolderPage = [this](QWidget* parent) -> QWidget* { return new CFolderPage(*folders_, true, parent); };
        c.authQueryIntervalMs = 50;
        c.authQueryTries = 20;
        return c;
    }
    // The account service's accounts and what it was asked (cloudd's files).
    void CloudAccount(const std::string& user, const std::string& password, const std::string& first,
                      const std::string& last, bool activated, bool deviceListed) {
        // Each account is one tab-separated line: user, password digest, activated flag, first
        // name, last name, and the studio's deviceId when the device is listed. The deviceId is
        // known because Begin has already read the server's start-up file. Lines are appended, so
        // several accounts can coexist.
        std::string line = user + "\t" + PasswordDigest(user, password) + "\t" + (activated ? "1" : "0") + "\t" +
                           first + "\t" + last + "\t" + (deviceListed ? CServerStudio::Instance().deviceId : "") + "\n";
        writeFile(cloud_->dir() + "/accounts.txt", readFile(cloud_->dir() + "/accounts.txt") + line);
    }
    void CloudActivate(const std::string& user) {
        // The file is rewritten line by line. Only lines with at least three fields whose user
        // matches get their activated field set to "1"; every other line is written back as it was
        // parsed.
        std::istringstream in(readFile(cloud_->dir() + "/accounts.txt"));
        std::string line, out;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
            if (f.size() >= 3 && f[0] == user) f[2] = "1";
            std::string joined;
            for (size_t i = 0; i < f.size(); ++i) joined += (i ? "\t" : "") + f[i];
            out += joined + "\n";
        }
        writeFile(cloud_->dir() + "/accounts.txt", out);
    }
    // The account the stand-in provider page gives.
    void CloudProviderAccount(const std::string& user, const std::string& password) {
        // Each call overwrites provider-account.txt, so the provider page gives at most one
        // account.
        writeFile(cloud_->dir() + "/provider-account.txt", user + "\t" + PasswordDigest(user, password) + "\n");
    }
    // The account requests so far, without their queries.
    std::vector<std::string> CloudRequests() const {
        // Each request is cut at '?' and kept only if its path starts with "/j". For example,
        // "/jt?u=x" becomes "/jt", and a request for a page is dropped.
        std::istringstream in(readFile(cloud_->dir() + "/requests.txt"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            std::string path = line.substr(0, line.find('?'));
            if (path.rfind("/j", 0) == 0) out.push_back(path);
        }
        return out;
    }
    // Emptying the file means later CloudRequests checks see only the requests made after this
    // point.
    void ForgetCloudRequests() { writeFile(cloud_->dir() + "/requests.txt", ""); }

    // The program's log (the first test of a process named its folder).
    std::string AppLog() const { return readFile(Logger()->currentPath()); }
    Json::Value ConfigJson() const {
        Json::Value v;
        // A missing or unparsable config leaves v null. Lookups on it then give "" or false, which
        // tests use to check that nothing was saved.
        Json::Reader().parse(readFile(home_ + "/Brenla/config.json"), v);
        return v;
    }
    std::string VxCnfText() const { return readFile(server_->workDir() + "/vx.cnf"); }

    // A click on a disabled widget would do nothing without any error, so enabling is asserted
    // first and named in the failure message.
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
        // The click lands 8 px from the left edge, at the vertical middle.
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(8, r->height() / 2));
        QApplication::processEvents();
        ASSERT_TRUE(r->isChecked()) << radio;
    }
    // The field is cleared and the text is then sent key by key, so the page's checks run as they
    // would while a person types.
    void Type(CSetupInti& wiz, const char* name, const std::string& text) {
        auto* e = Child<QLineEdit>(&wiz, name);
        e->clear();
        QTest::keyClicks(e, QString::fromStdString(text));
    }
    // From the first page, the account choice `accountType`'s "Next".
    void ChooseAccountType(CSetupInti& wiz, const char* accountType) {
        // From the first page, choice0 leads to the account-type page, where the given account
        // choice is taken before its Next.
        Choose(wiz, "choice0");
        Next(wiz);
        Choose(wiz, accountType);
        Next(wiz);
    }
    // From the first page, a sign-in with e-mail address and password.
    void SignInWithEmail(CSetupInti& wiz, const std::string& email, const std::string& password) {
        ChooseAccountType(wiz, "accountType2");
        Type(wiz, "email", email);
        Type(wiz, "password", password);
        Next(wiz);
    }
    // The default limit is 60 s because reaching a page can wait on requests to the account
    // service or on a server restart.
    bool OnPage(CSetupInti& wiz, int page, std::chrono::milliseconds limit = 60s) {
        return WaitFor([&] { return wiz.currentPage() == page; }, limit);
    }

    // The fixture owns these objects. They live until the end of the test.
    std::unique_ptr<ServerUnderTest> server_;
    std::unique_ptr<CloudService> cloud_;
    std::unique_ptr<CAccount> account_;
    std::unique_ptr<CFolderService> folders_;
    std::string home_;
    // restarts_ counts how many times restartServer from Context has been called.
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
    // On an empty registration form, Next stays disabled.
    EXPECT_FALSE(Child<QPushButton>(&wiz, "next")->isEnabled());
    Click(Child<QPushButton>(&wiz, "previous"));
    EXPECT_EQ(wiz.currentPage(), kPageSignUpWith);
    Click(Child<QPushButton>(&wiz, "skip"));
    EXPECT_FALSE(wiz.isVisible());
    // Skipping ends the dialog with result code 2, which is neither Accepted nor Rejected.
    EXPECT_EQ(wiz.result(), 2);
}

TEST_F(WizardTest, AStoredUserWithoutDigestOpensOnTheSignInPage) {
    Begin("stack");
    CServerStudio::Instance().settings.username = "Ann@Example.org";
    CSetupInti wiz(Context());
    wiz.show();
    // A stored user name without a password digest makes the wizard open with a page history
    // already stacked. Previous walks back along that history.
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
    // The address "ann@cdef" gives kString106. Once a valid address is in, a 5-character password
    // gives kString142, and a mismatched confirmation gives kString105.
    EXPECT_EQ(error->text().toStdString(), kString106);
    Type(wiz, "regEmail", "ann@cd.ef");
    Type(wiz, "regPassword", "12345");
    EXPECT_EQ(error->text().toStdString(), kString142);
    Type(wiz, "regPassword", "123456");
    Type(wiz, "regConfirm", "123457");
    EXPECT_EQ(error->text().toStdString(), kString105);
    Type(wiz, "regConfirm", "123456");
    // The message is cleared once every field is valid, but Next also depends on the agreement
    // box.
    EXPECT_EQ(error->text().toStdString(), "");
    EXPECT_FALSE(next->isEnabled());  // the agreement box is not ticked
    Click(Child<QCheckBox>(&wiz, "agree"));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_NE(AppLog().find("You clicked I agreement checkbox."), std::string::npos);
    // The fields stop at their limits.
    Type(wiz, "first", std::string(70, 'n'));
    // Extra input is dropped at the field's limit. Typing 70 characters leaves 63, and typing 130
    // leaves 127.
    EXPECT_EQ(Child<QLineEdit>(&wiz, "first")->text().size(), 63);
    Type(wiz, "regEmail", std::string(130, 'e'));
    EXPECT_EQ(Child<QLineEdit>(&wiz, "regEmail")->text().size(), 127);
}

TEST_F(WizardTest, SignInWithAnUnlistedDeviceBindsItAndFinishes) {
    Begin("signin");
    StartCloud("signin");
    CloudAccount("ann@example.org", "secret1", "Ann", "Lee", true, false);
    CSetupInti wiz(Context());
    wiz.show();
    SavePicture(&wiz, "page0_choice");
    Choose(wiz, "choice0");
    Next(wiz);
    ASSERT_EQ(wiz.currentPage(), kPageAccountType);
    SavePicture(&wiz, "page2_account_type");
    Choose(wiz, "accountType2");
    Next(wiz);
    ASSERT_EQ(wiz.currentPage(), kPageSignIn);
    EXPECT_FALSE(Child<QPushButton>(&wiz, "next")->isEnabled());
    // The address is typed in mixed case, while the stored account is lower case. The saved config
    // below keeps the typed form, and its digest is computed from it.
    Type(wiz, "email", "Ann@Example.org");
    Type(wiz, "password", "secret1");
    SavePicture(&wiz, "page1_sign_in");
    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageFolders)) << AppLog();
    SavePicture(&wiz, "page5_folders");
    // An unlisted device makes the wizard run this exact sequence of account requests, including a
    // second /jt and /ja after /jlo.
    EXPECT_EQ(CloudRequests(), (std::vector<std::string>{"/jt", "/ja", "/jua", "/jlo", "/jt", "/ja"}));
    EXPECT_TRUE(CServerStudio::Instance().signedInThisRun);
    Json::Value cfg = ConfigJson();
    EXPECT_EQ(cfg["username"].asString(), "Ann@Example.org");
    EXPECT_EQ(cfg["password"].asString(), PasswordDigest("Ann@Example.org", "secret1"));
    EXPECT_EQ(cfg["firstname"].asString(), "Ann");
    EXPECT_EQ(cfg["lastname"].asString(), "Lee");
    // Only the digest is saved. The clear password must not appear in the config file.
    EXPECT_EQ(readFile(home_ + "/Brenla/config.json").find("secret1"), std::string::npos);

    Next(wiz);
    ASSERT_EQ(wiz.currentPage(), kPageFinish);
    SavePicture(&wiz, "page6_finish");
    // On the finish page, autostart starts ticked. Finishing with it ticked must create the
    // autostart entry.
    EXPECT_TRUE(Child<QCheckBox>(&wiz, "autostart")->isChecked());
    Next(wiz);
    ASSERT_TRUE(WaitFor([&] { return !wiz.isVisible(); }));
    EXPECT_EQ(wiz.result(), QDialog::Accepted);
    EXPECT_TRUE(fs::exists(AutostartPath()));
    std::string log = AppLog();
    EXPECT_NE(log.find("set login state online"), std::string::npos);
    // Neither the clear password nor its digest may reach the log.
    EXPECT_EQ(log.find("secret1"), std::string::npos);
    EXPECT_EQ(log.find(PasswordDigest("Ann@Example.org", "secret1")), std::string::npos);
}

TEST_F(WizardTest, AWrongPasswordShows104AndSavesNothing) {
    Begin("wrong");
    StartCloud("wrong");
    CloudAccount("ann@example.org", "secret1", "Ann", "Lee", true, true);
    CSetupInti wiz(Context());
    wiz.show();
    SignInWithEmail(wiz, "ann@example.org", "secret2");
    auto* error = Child<QLabel>(&wiz, "signInError");
    // The refusal arrives asynchronously, so the test waits for the error text first.
    ASSERT_TRUE(WaitFor([&] { return !error->text().isEmpty(); }));
    // After kString104, the page is still usable and the fields are enabled again. No config file
    // has been written, and the run is not marked as signed in.
    EXPECT_EQ(error->text().toStdString(), kString104);
    EXPECT_EQ(wiz.currentPage(), kPageSignIn);
    EXPECT_TRUE(Child<QLineEdit>(&wiz, "email")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(&wiz, "next")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(&wiz, "previous")->isEnabled());
    SavePicture(&wiz, "page1_sign_in_refused");
    EXPECT_FALSE(fs::exists(home_ + "/Brenla/config.json"));
    EXPECT_FALSE(CServerStudio::Instance().signedInThisRun);
}

TEST_F(WizardTest, AnUnconfirmedAddressWaitsOnTheConfirmationPage) {
    Begin("unconfirmed");
    StartCloud("unconfirmed");
    // This account is listed but not activated, so a correct sign-in must stop on the confirmation
    // page.
    CloudAccount("bo@example.org", "secret1", "Bo", "Ek", false, true);
    CSetupInti wiz(Context());
    wiz.show();
    SignInWithEmail(wiz, "bo@example.org", "secret1");
    ASSERT_TRUE(OnPage(wiz, kPageConfirm)) << AppLog();
    auto* resend = Child<QPushButton>(&wiz, "resend");
    EXPECT_TRUE(resend->isVisible());
    EXPECT_NE(Child<QLabel>(&wiz, "confirmAddress")->text().toStdString().find("bo@example.org"), std::string::npos);
    SavePicture(&wiz, "page7_confirm");

    // Still unconfirmed: 134 on the page.
    Next(wiz);
    auto* error = Child<QLabel>(&wiz, "confirmError");
    ASSERT_TRUE(WaitFor([&] { return !error->text().isEmpty(); }));
    // Next while the account is still unconfirmed gives kString134 and stays on the page.
    EXPECT_EQ(error->text().toStdString(), kString134);

    // Resend: 20053; once the address is confirmed the service refuses: 20054.
    Click(resend);
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kString20053) != nullptr; }));
    CloseMessage(MessageShowing(kString20053));
    CloudActivate("bo@example.org");
    // The button must be enabled again before the second click, because Click asserts that.
    ASSERT_TRUE(WaitFor([&] { return resend->isEnabled(); }));
    Click(resend);
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kString20054) != nullptr; }));
    CloseMessage(MessageShowing(kString20054));
    EXPECT_NE(AppLog().find("User clicked resent email."), std::string::npos);

    // Confirmed: Next signs in with the stored account and goes on.
    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageFolders)) << AppLog();
    EXPECT_EQ(ConfigJson()["username"].asString(), "bo@example.org");
}

TEST_F(WizardTest, RegistrationGoesToTheConfirmationPageOrShows130) {
    Begin("register");
    StartCloud("register");
    CloudAccount("taken@example.org", "secret1", "Tak", "En", true, true);
    CSetupInti wiz(Context());
    wiz.show();
    Choose(wiz, "choice1");
    Next(wiz);
    Choose(wiz, "signUpWith2");
    Next(wiz);
    ASSERT_EQ(wiz.currentPage(), kPageRegister);
    Type(wiz, "first", "Cy");
    Type(wiz, "last", "Do");
    Type(wiz, "regEmail", "taken@example.org");
    Type(wiz, "regPassword", "secret9");
    Type(wiz, "regConfirm", "secret9");
    Click(Child<QCheckBox>(&wiz, "agree"));
    Next(wiz);
    auto* error = Child<QLabel>(&wiz, "registerError");
    // An address that is already taken gives kString130 on the registration page.
    ASSERT_TRUE(WaitFor([&] { return error->text().toStdString() == kString130; })) << error->text().toStdString();
    EXPECT_EQ(wiz.currentPage(), kPageRegister);
    SavePicture(&wiz, "page4_register_refused");

    // Changing the address alone must re-enable Next. The other fields and the ticked box are
    // kept.
    Type(wiz, "regEmail", "cy@example.org");
    ASSERT_TRUE(Child<QPushButton>(&wiz, "next")->isEnabled());
    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageConfirm)) << AppLog();
    // The registration fills the studio's settings, but the config file is written only by the
    // later sign-in.
    EXPECT_EQ(CServerStudio::Instance().settings.username, "cy@example.org");
    EXPECT_EQ(CServerStudio::Instance().settings.firstname, "Cy");
    EXPECT_FALSE(fs::exists(home_ + "/Brenla/config.json"));  // saved by the sign-in after the confirmation
}

TEST_F(WizardTest, LanOnlyRestartsTheServerBeforeTheFolders) {
    Begin("lan");
    std::string autostart = AutostartPath();
    // An autostart entry is made first, so that unticking it at the end can be seen to remove it.
    ASSERT_TRUE(SetAutostart(true, std::string(BRENLA_BIN_DIR) + "/Brenla", nullptr));
    ASSERT_TRUE(fs::exists(autostart));
    // With sessions on, jvol without a session is refused with s = -1.
    ASSERT_EQ(commandReply(*server_, "/jvol")["s"].asInt(), -1);  // sessions on: refused without one

    CSetupInti wiz(Context());
    wiz.show();
    ASSERT_TRUE(WaitFor([&] { return wiz.isVisible(); }));
    EXPECT_EQ(wiz.windowTitle().toStdString(), "Brenla Setup");
    EXPECT_EQ(wiz.pageStack(), std::vector<int>{0});
    SavePicture(&wiz, "page0_choice");
    Choose(wiz, "choice2");
    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageFolders));
    // Choosing LAN-only restarts the server exactly once before the folders page appears.
    EXPECT_EQ(restarts_, 1);
    EXPECT_FALSE(Child<QPushButton>(&wiz, "previous")->isVisible());
    SavePicture(&wiz, "page5_folders");

    // The server now reads the LAN-only rules: jvol without session or token.
    std::string cnf = VxCnfText();
    EXPECT_NE(cnf.find("vxSessionTTL 0"), std::string::npos) << cnf;
    EXPECT_NE(cnf.find("service.MUDPs 4096"), std::string::npos) << cnf;
    // After the restart, vx.cnf carries "vxSessionTTL 0" and "service.MUDPs 4096", and jvol
    // answers s = 0 without a session or token.
    EXPECT_EQ(commandReply(*server_, "/jvol")["s"].asInt(), 0);
    EXPECT_TRUE(ConfigJson()["makeComputerLocallyDiscoverable"].asBool());

    Next(wiz);
    ASSERT_TRUE(OnPage(wiz, kPageFinish));
    // On the finish page, Next carries kString108, and Previous is hidden as it was on the folders
    // page.
    EXPECT_EQ(Child<QPushButton>(&wiz, "next")->text().toStdString(), kString108);
    EXPECT_FALSE(Child<QPushButton>(&wiz, "previous")->isVisible());
    SavePicture(&wiz, "page6_finish");
    Click(Child<QCheckBox>(&wiz, "autostart"));  // untick: the entry goes
    Next(wiz);
    ASSERT_TRUE(WaitFor([&] { return !wiz.isVisible(); }));
    EXPECT_EQ(wiz.result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(autostart));
    std::string log = AppLog();
    EXPECT_NE(log.find("You clicked goto next page."), std::string::npos);
    EXPECT_NE(log.find("The current page is setup1."), std::string::npos);
    EXPECT_NE(log.find("The current page is sync folder."), std::string::npos);
    EXPECT_NE(log.find("Do you have a Brenla acc."), std::string::npos);
}

TEST_F(WizardTest, SignOutInLanOnlyModeSendsNothingAndRestartsIntoTheWizard) {
    Begin("out_lan");
    auto& s = CServerStudio::Instance();
    // The account is set up in LAN-only mode first, so the area shows the LAN layout from the
    // start.
    ASSERT_TRUE(account_->SetUpLanOnly());
    s.deviceInfo = "192.0.2.7";
    int dropped = 0, restarted = 0;
    // The last two callbacks count into dropped and restarted, which the sign-out below must each
    // fire exactly once.
    AccountAreaContext c{account_.get(), &s, [] { return true; }, [&] { ++dropped; }, [&] { ++restarted; }};
    CAccountArea area(c);
    area.resize(520, 90);
    area.show();
    EXPECT_EQ(Child<QLabel>(&area, "accountLabel")->text().toStdString(), "This computer is in LAN Discovery mode");
    EXPECT_EQ(Child<QLabel>(&area, "accountLine")->text().toStdString(),
              "IP: 192.0.2.7 Port: " + std::to_string(server_->port()));
    EXPECT_EQ(Child<QPushButton>(&area, "accountButton")->text().toStdString(), "Exit");
    SavePicture(&area, "account_area_lan");

    // No: nothing happens.
    QTest::mouseClick(Child<QPushButton>(&area, "accountButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kString119) != nullptr; }));
    CloseMessage(MessageShowing(kString119), QMessageBox::No);
    // Answering No must leave no sign-out pending and trigger no restart.
    EXPECT_FALSE(area.signOutPending());
    EXPECT_EQ(restarted, 0);
    // Yes: signed out without a request, the watches dropped, the wizard next.
    QTest::mouseClick(Child<QPushButton>(&area, "accountButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kString119) != nullptr; }));
    CloseMessage(MessageShowing(kString119), QMessageBox::Yes);
    // Answering Yes must restart into the wizard without any account request. vx.cnf is set back
    // to a 86400 TTL without the MUDPs line, and the discoverable flag is cleared in both settings
    // and config.
    ASSERT_TRUE(WaitFor([&] { return restarted == 1; }));
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(s.settings.makeComputerLocallyDiscoverable);
    std::string cnf = VxCnfText();
    EXPECT_NE(cnf.find("vxSessionTTL 86400"), std::string::npos) << cnf;
    EXPECT_EQ(cnf.find("service.MUDPs 4096"), std::string::npos) << cnf;
    EXPECT_FALSE(ConfigJson()["makeComputerLocallyDiscoverable"].asBool());
    EXPECT_NE(AppLog().find("user click unlink button."), std::string::npos);
}

// A stand-in xdg-open first on PATH: it writes its arguments, one a line,
// into `record` and runs `then` (a shell script body; "$1" the address).
std::string FakeXdgOpen(const std::string& folder, const std::string& then = "") {
    // The script appends each argument as its own line to the record and then runs the optional
    // tail. It is made owner-executable.
    fs::create_directories(folder);
    std::string record = folder + "/xdg-open.args";
    writeFile(folder + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n" + then);
    fs::permissions(folder + "/xdg-open", fs::perms::owner_all);
    // PATH is changed for the whole process and is not restored, so later tests in the same
    // process also find this script first. When PATH is unset, it falls back to "/usr/bin:/bin".
    std::string path = folder + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    return record;
}

TEST_F(WizardTest, TheSignInDialogOpensTheBrowserAndCancelEndsIt) {
    Begin("browser_cancel");
    std::string record = FakeXdgOpen(server_->workDir() + "/bin");
    auto& s = CServerStudio::Instance();
    // A .invalid host never resolves, so the dialog can never reach an account service.
    s.cloudBase = "https://cloud.invalid:9";
    // The start address is made for provider 1 with the handle "h4ndle".
    BrowserSignInOptions o{SocialStartUrl(s.cloudBase, 1, "h4ndle"), "h4ndle", 50, 1000};
    CBrowserTest dialog(*account_, s, o);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Brenla sign in");
    // The whole address, '#' and '&' included, as one argument: no shell.
    ASSERT_TRUE(WaitFor([&] { return readFile(record) == o.startUrl + "\n"; })) << readFile(record);
    SavePicture(&dialog, "browser_wait");
    Click(Child<QPushButton>(&dialog, "browserCancel"));
    EXPECT_FALSE(dialog.isVisible());
    // Cancel closes the dialog with outcome 3.
    EXPECT_EQ(dialog.outcome(), 3);
    std::string log = AppLog();
    EXPECT_NE(log.find("Delete monitor sign in thread."), std::string::npos);
    // The handle must never be logged. The logged start address shows the s parameter masked as
    // "***".
    EXPECT_EQ(log.find("h4ndle"), std::string::npos) << "the handle fetches the account's digest";
    EXPECT_NE(log.find("/loginauth.html#c=p&t=f&s=***"), std::string::npos) << log;
}

TEST_F(WizardTest, NoAccountWithinTheTriesShowsInvalidToken) {
    Begin("browser_none");
    FakeXdgOpen(server_->workDir() + "/bin");
    auto& s = CServerStudio::Instance();
    s.cloudBase = "https://cloud.invalid:9";
    QWidget owner;
    // The last two values are kept small here, so no account arrives and the dialog gives up
    // quickly.
    BrowserSignInOptions o{SocialStartUrl(s.cloudBase, 0, "h"), "h", 10, 3};
    // The dialog has an owner widget, so it is deleted with owner when the test ends.
    auto* dialog = new CBrowserTest(*account_, s, o, &owner);
    dialog->show();
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kInvalidToken) != nullptr; }));
    EXPECT_FALSE(dialog->isVisible());
    // Giving up hides the dialog, sets outcome -1, shows kInvalidToken, and leaves the user name
    // empty.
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
    // After switching the settings to LAN mode, Refresh must redraw the area with the IP-and-port
    // line and the Exit button.
    area.Refresh();
    EXPECT_EQ(Child<QLabel>(&area, "accountLine")->text().toStdString(),
              "IP: 192.0.2.7 Port: " + std::to_string(server_->port()));
    EXPECT_EQ(Child<QPushButton>(&area, "accountButton")->text().toStdString(), "Exit");
    SavePicture(&area, "account_area_lan");
}

// A stand-in browser: xdg-open fetches the start page over HTTPS with the
// fragment as a query and follows it to the provider page, as a browser
// would run the page's script.
std::string WalkingXdgOpen(const std::string& folder, const std::string& caFile) {
    // The script rewrites the first '#' in the address to '?' and fetches it with curl. curl
    // follows redirects and trusts the given CA. The final page, or curl's error, goes to
    // page.html, which the tests read to see how the walk ended.
    return FakeXdgOpen(folder, "q=$(printf '%s' \"$1\" | sed 's/#/?/')\nexec curl -sS -L --max-time 20 --cacert '" +
                                   caFile + "' \"$q\" > '" + folder + "/page.html' 2>&1\n");
}

TEST_F(WizardTest, ForgotPasswordAndTermsOpenInTheBrowser) {
    Begin("links");
    std::string record = FakeXdgOpen(server_->workDir() + "/bin");
    // An unresolvable cloud address is enough here, because only the addresses handed to xdg-open
    // are checked.
    CServerStudio::Instance().cloudBase = "https://cloud.invalid:9";
    CSetupInti wiz(Context());
    wiz.show();
    // The links' signals are emitted directly, with no click on the label text.
    emit Child<QLabel>(&wiz, "forgot")->linkActivated("forgot");
    emit Child<QLabel>(&wiz, "terms")->linkActivated("terms");
    ASSERT_TRUE(WaitFor([&] {
        return readFile(record).find("terms") != std::string::npos &&
               readFile(record).find("forget") != std::string::npos;
    }));
    std::string args = readFile(record);
    // The forgot-password link is built from cloudBase. The terms link is a fixed address.
    EXPECT_NE(args.find("https://cloud.invalid:9/forgetpassword.html\n"), std::string::npos) << args;
    EXPECT_NE(args.find("http://www.brenla.com/terms.html\n"), std::string::npos) << args;
}

TEST_F(WizardTest, SocialSignInTakesTheAccountTheBrowserGave) {
    Begin("social");
    StartCloud("social");
    CloudAccount("gus@example.org", "g00gle!", "Gus", "Ro", true, false);
    // The provider page hands back this account, which matches one the service knows with an
    // unlisted device.
    CloudProviderAccount("gus@example.org", "g00gle!");
    std::string bin = server_->workDir() + "/bin";
    std::string record = WalkingXdgOpen(bin, cloud_->caFile());
    CSetupInti wiz(Context());
    wiz.show();
    ChooseAccountType(wiz, "accountType0");  // Google
    ASSERT_TRUE(OnPage(wiz, kPageFolders)) << AppLog() << readFile(bin + "/page.html");
    // The start address carries t=g, and the walked page must end on "Signed in".
    EXPECT_NE(readFile(record).find("/loginauth.html#c=p&t=g&s="), std::string::npos) << readFile(record);
    EXPECT_NE(readFile(bin + "/page.html").find("Signed in"), std::string::npos);
    Json::Value cfg = ConfigJson();
    EXPECT_EQ(cfg["username"].asString(), "gus@example.org");
    EXPECT_EQ(cfg["password"].asString(), PasswordDigest("gus@example.org", "g00gle!"));
    std::vector<std::string> asked = CloudRequests();
    ASSERT_GE(asked.size(), 1u);
    // The sign-in must end with the same six requests as an e-mail sign-in with an unlisted
    // device. Any earlier requests from the browser wait are ignored.
    EXPECT_EQ(std::vector<std::string>(asked.end() - 6, asked.end()),
              (std::vector<std::string>{"/jt", "/ja", "/jua", "/jlo", "/jt", "/ja"}));
    std::string log = AppLog();
    EXPECT_NE(log.find("open facebook or google login."), std::string::npos);
    EXPECT_NE(log.find("waitting binding device..."), std::string::npos);
    // The digest must not be logged, even though it comes back from the browser sign-in.
    EXPECT_EQ(log.find(PasswordDigest("gus@example.org", "g00gle!")), std::string::npos);
}

TEST_F(WizardTest, SocialSignInWithoutAnAccountOrCancelledStaysOnItsPage) {
    Begin("social_none");
    StartCloud("social_none");
    WalkingXdgOpen(server_->workDir() + "/bin", cloud_->caFile());
    CSetupInti wiz(Context());
    wiz.show();
    Choose(wiz, "choice1");
    Next(wiz);
    Choose(wiz, "signUpWith1");  // Facebook
    // An account typed earlier must not be signed in when the browser gives none.
    CServerStudio::Instance().settings.username = "typed@example.org";
    CServerStudio::Instance().settings.password = "0123456789abcdef0123456789abcdef01234567";
    Next(wiz);
    // No account: the tries run out.
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kInvalidToken) != nullptr; })) << AppLog();
    CloseMessage(MessageShowing(kInvalidToken));
    ASSERT_TRUE(WaitFor([&] { return wiz.browser() == nullptr && Child<QPushButton>(&wiz, "next")->isEnabled(); }));
    EXPECT_EQ(wiz.currentPage(), kPageSignUpWith);
    // Every recorded request must be /jrq. The expected vector is built with the same size and
    // filled with "/jrq".
    EXPECT_EQ(CloudRequests(), std::vector<std::string>(CloudRequests().size(), "/jrq"));
    // Again, cancelled while waiting.
    Next(wiz);
    // The second try is cancelled through the browser dialog that the wizard holds while waiting.
    ASSERT_TRUE(WaitFor([&] { return wiz.browser() != nullptr && wiz.browser()->isVisible(); }));
    Click(Child<QPushButton>(wiz.browser(), "browserCancel"));
    // After each outcome, the wizard must drop the dialog, re-enable Next and stay on the sign-up
    // page, without a sign-in or a saved config.
    ASSERT_TRUE(WaitFor([&] { return wiz.browser() == nullptr && Child<QPushButton>(&wiz, "next")->isEnabled(); }));
    EXPECT_EQ(wiz.currentPage(), kPageSignUpWith);
    EXPECT_FALSE(CServerStudio::Instance().signedInThisRun);
    EXPECT_FALSE(fs::exists(home_ + "/Brenla/config.json"));
    std::string log = AppLog();
    EXPECT_NE(log.find("Delete monitor sign in thread."), std::string::npos);
    EXPECT_NE(log.find("set login state offline"), std::string::npos);
}

TEST_F(WizardTest, SignOutOfAnAccountReleasesTheDeviceOr151) {
    Begin("out_account");
    StartCloud("out_account");
    auto& s = CServerStudio::Instance();
    CloudAccount("ann@example.org", "secret1", "Ann", "Lee", true, true);
    s.settings.username = "ann@example.org";
    s.settings.password = PasswordDigest("ann@example.org", "secret1");
    // The account is signed in and saved first, so that a config exists, and the request log is
    // then emptied, so only the sign-out's requests remain.
    ASSERT_TRUE(account_->SignIn(s.settings.username, s.settings.password, std::make_shared<std::atomic<bool>>()).ok);
    ASSERT_TRUE(account_->SaveAccount());
    ForgetCloudRequests();
    int dropped = 0, restarted = 0;
    AccountAreaContext c{account_.get(), &s, [] { return true; }, [&] { ++dropped; }, [&] { ++restarted; }};
    CAccountArea area(c);
    area.show();
    std::string cloud = s.cloudBase;
    // signOut clicks the account button and answers Yes to the kString119 question.
    auto signOut = [&] {
        QTest::mouseClick(Child<QPushButton>(&area, "accountButton"), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([] { return MessageShowing(kString119) != nullptr; }));
        CloseMessage(MessageShowing(kString119), QMessageBox::Yes);
    };
    // The service out of reach: 151, nothing changed.
    s.cloudBase = "https://127.0.0.1:1";
    signOut();
    ASSERT_TRUE(WaitFor([] { return MessageShowing(kString151) != nullptr; }));
    CloseMessage(MessageShowing(kString151));
    // kString151 means nothing changed: no pending sign-out, no restart, and the config still
    // holds the user.
    EXPECT_FALSE(area.signOutPending());
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(ConfigJson()["username"].asString(), "ann@example.org");
    // In reach: the device released, the session ended, the wizard next.
    s.cloudBase = cloud;
    signOut();
    ASSERT_TRUE(WaitFor([&] { return restarted == 1; })) << AppLog();
    EXPECT_EQ(dropped, 1);
    // A successful sign-out sends exactly /jud, then /jlo, and removes this device from the
    // service's bindings. It also empties both account fields in config.json.
    EXPECT_EQ(CloudRequests(), (std::vector<std::string>{"/jud", "/jlo"}));
    EXPECT_EQ(readFile(cloud_->dir() + "/bindings.txt").find(s.deviceId), std::string::npos);
    EXPECT_EQ(ConfigJson()["username"].asString(), "");
    EXPECT_EQ(ConfigJson()["password"].asString(), "");
    EXPECT_NE(AppLog().find("Call jud for for dissociating a user from a device."), std::string::npos);
}

bool HaveProgram(const std::string& name) {
    // "command -v" through sh succeeds only when the name is found on PATH.
    return os::runProcess({"sh", "-c", "command -v " + name}).ok();
}

// The built Brenla on an X server of its own, on an empty data folder (the
// server on a port it picks), its wizard driven by keys through xdotool.
class RealBrenla {
public:
    // Start first brings up its own X server. The folder name includes the test name and the pid,
    // so concurrent runs cannot collide, and any leftovers are removed. The server listens on a
    // port it picks, with sessions on. The environment sets DISPLAY, the XDG homes, the xcb
    // platform and an ffmpeg control prefix unique to the name and pid.
    bool Start(const std::string& name) {
        if (!x_.start()) return false;
        dir_ = std::string(BRENLA_TEST_TMP) + "/wizard_app_" + name + "_" + std::to_string(::getpid());
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/work");
        writeFile(dir_ + "/work/vx.cnf", "httpPort 0\nvxSessionTTL 86400\n");
        os::RunOptions o;
        o.output = os::Output::kToFile;
        o.outputFile = dir_ + "/brenla.out";
        o.env = {"DISPLAY=" + x_.display(), "XDG_DATA_HOME=" + dir_ + "/data", "XDG_CONFIG_HOME=" + dir_ + "/config",
                 "QT_QPA_PLATFORM=xcb",
                 "BRENLA_FFMPEG_CONTROL_PREFIX=/brenla_wizard_app_" + name + std::to_string(::getpid()) +
                     "_ffmpegControlObject"};
        proc_ = os::Process::start({std::string(BRENLA_BIN_DIR) + "/Brenla", "--work-dir", dir_ + "/work"}, o);
        return proc_.running();
    }
    // xdotool gets only DISPLAY for this X server, with a 20 s limit per call.
    os::ProcessResult Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        os::RunOptions xo;
        xo.env = {"DISPLAY=" + x_.display()};
        xo.timeLimit = 20s;
        return os::runProcess(args, xo);
    }
    // The visible window of that title ("" when none came within two minutes).
    std::string Window(const std::string& title) {
        auto deadline = Clock::now() + 120s;
        while (Clock::now() < deadline) {
            auto r = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
            if (r.ok()) return r.output.substr(0, r.output.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return "";
    }
    // Keys to the window (a mnemonic: "alt+s").
    bool Keys(const std::string& window, const std::string& keys) {
        // Focus is waited for with --sync before the keys are sent, and --clearmodifiers keeps
        // held modifiers from changing the keys.
        return Xdotool({"windowfocus", "--sync", window}).ok() && Xdotool({"key", "--clearmodifiers", keys}).ok();
    }
    bool Ended(os::ProcessResult* r) { return proc_.wait(60s, nullptr, r); }
    std::string Log() const { return readFile(dir_ + "/data/Brenla/logs/Brenla.log"); }
    // The .tst file holds the device followed by the server's port. The LAN test reads it to find
    // the restarted server.
    std::string Tst() const { return readFile(dir_ + "/data/Brenla/logs/.tst"); }
    const std::string& dir() const { return dir_; }
    const Xvfb& x() const { return x_; }

private:
    Xvfb x_;
    std::string dir_;
    os::Process proc_;
};

bool HaveXTools() { return HaveProgram("Xvfb") && HaveProgram("xdotool"); }

TEST(WizardApp, BrenlaOnAnEmptyDataFolderShowsTheSetupAndLeavesBySkipTour) {
    if (!HaveXTools()) GTEST_SKIP() << "Xvfb or xdotool missing";
    RealBrenla app;
    ASSERT_TRUE(app.Start("skip")) << app.x().why();
    std::string window = app.Window("Brenla Setup");
    ASSERT_FALSE(window.empty()) << app.Log();
    // Skip tour must end the program by itself with exit code 0, logging the cancellation and the
    // quit.
    EXPECT_TRUE(app.Keys(window, "alt+s"));  // "Skip tour"
    os::ProcessResult r;
    ASSERT_TRUE(app.Ended(&r)) << app.Log();
    EXPECT_EQ(r.exitCode, 0) << readFile(app.dir() + "/brenla.out");
    std::string log = app.Log();
    EXPECT_NE(log.find("The set-up wizard was cancelled"), std::string::npos) << log;
    EXPECT_NE(log.find("Brenla quits."), std::string::npos) << log;
}

// The LAN-only choice in the program itself: the controller starts the
// server again, which then serves jvol without a session.
TEST(WizardApp, LanDiscoveryRestartsTheServerOfTheProgram) {
    if (!HaveXTools()) GTEST_SKIP() << "Xvfb or xdotool missing";
    RealBrenla app;
    ASSERT_TRUE(app.Start("lan")) << app.x().why();
    std::string window = app.Window("Brenla Setup");
    ASSERT_FALSE(window.empty()) << app.Log();
    // The .tst file as it was before the choice. The wait below accepts only a changed file, which
    // is the one the restarted server wrote.
    std::string before = app.Tst();
    EXPECT_TRUE(app.Keys(window, "alt+l"));  // "Enable LAN Discovery" (a click shown briefly, then taken)
    // The test waits for the choice to be logged before pressing Return, so Next acts on the LAN
    // choice.
    ASSERT_TRUE(WaitFor([&] { return app.Log().find("You chose choice 2 of the first page.") != std::string::npos; }))
        << app.Log();
    EXPECT_TRUE(app.Keys(window, "Return"));  // "Next", the default button
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string now = app.Tst();
            std::istringstream in(now);
            std::string device;
            // The wait needs a changed file, a device and a positive port in it, and any parsable
            // reply from jvol on that port.
            if (now == before || !(in >> device >> port) || port <= 0) return false;
            Json::Value any;
            return parseReply(httpRequest(port, "GET", "/jvol").body, &any);
        },
        60s))
        << app.Log();
    Json::Value v;
    ASSERT_TRUE(parseReply(httpRequest(port, "GET", "/jvol").body, &v));
    // With the restarted server on LAN settings, jvol answers s = 0 without a session.
    EXPECT_EQ(v["s"].asInt(), 0) << "jvol without session or token";
    std::string cnf = readFile(app.dir() + "/work/vx.cnf");
    EXPECT_NE(cnf.find("vxSessionTTL 0"), std::string::npos) << cnf;
    EXPECT_NE(app.Log().find("The service restarts to take the new settings of vx.cnf."), std::string::npos);
    EXPECT_TRUE(app.Keys(window, "alt+s"));
    os::ProcessResult r;
    ASSERT_TRUE(app.Ended(&r)) << app.Log();
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace ctl
