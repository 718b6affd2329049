// The account operations of the control application with the real server
// (status, handle, LAN-only use) and cloudd as the account service on
// loopback HTTPS: sign-in and device binding, refusals, registration and
// confirmation, the social sign-in's result, sign-out in both modes, the
// status wait, and replies that cannot be used. Brenla.log never holds a
// secret.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "account.h"
#include "cloud_service.h"
#include "digest.h"
#include "http_client.h"
#include "logger.h"
#include "scripted_http.h"
#include "server_harness.h"
#include "settings.h"
#include "startup_file.h"
#include "vx_cnf.h"

namespace fs = std::filesystem;
using namespace ctl;

namespace {

const std::string kUser = "Ann@X.com";
const std::string kPassword = "Secret!pass";
// The digest is computed once for the whole program, so the teardown can check the log against the
// same value every test signs in with.
const std::string kDigest = PasswordDigest(kUser, kPassword);

// Empty lines are dropped, so the trailing newline of requests.txt adds no empty request, and an
// absent or empty file gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty()) out.push_back(l);
    return out;
}

// Each test gets its own server and cloudd, named after the test, plus one CServerStudio and the
// CAccount that works through it.
class AccountE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps the work folders of the tests apart.
        name_ = std::string("acct_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A TTL of 86400 is the value SignOutInBothModes expects to survive the offline sign-out
        // and to come back after LAN-only use ends.
        server_ = std::make_unique<ServerUnderTest>(name_, "vxSessionTTL 86400\n");
        cloud_ = std::make_unique<CloudService>(name_, CloudService::Cert::Good);
        ASSERT_TRUE(server_->start());
        ASSERT_TRUE(cloud_->start());
        data_ = server_->workDir() + "/app";
        fs::create_directories(data_);
        // The logger is made on the first call only; later calls with the same folder reuse it,
        // and the next line empties its file for this test.
        GetLogger(logFolder());
        writeFile(logFolder() + "/Brenla.log", "");
        StartupInfo info;
        // The startup file gives the device id, the server's port and the token (the fields of the
        // brace list used for the offline studio below).
        ASSERT_TRUE(ReadStartupFile(server_->tstPath(), &info));
        studio_.UseStartupInfo(info);
        studio_.cloudBase = cloud_->base();
        studio_.SetCaFile(cloud_->caFile());
        account_ = std::make_unique<CAccount>(studio_, server_->workDir(), configPath());
        // Waits are recorded, not slept, so the status loop runs at once and its delays can be
        // counted (59 waits of 1000 ms when the server never answers).
        account_->SetWait([this](int ms) { waits_.push_back(ms); });
    }

    void TearDown() override {
        // Whatever a test did, no secret reached the log.
        std::string log = readFile(logFolder() + "/Brenla.log");
        // The token is read at teardown, so it is whatever the test left in the studio.
        std::vector<std::string> secrets = {kPassword, kDigest, studio_.token};
        std::string cookie = studio_.CloudCookie();
        // Only the value after '=' is a secret: for "vxsid=ab12" that is "ab12". A cookie without
        // '=' gives npos + 1 = 0, so the whole text is checked.
        if (!cookie.empty()) secrets.push_back(cookie.substr(cookie.find('=') + 1));
        for (const auto& s : extraSecrets_) secrets.push_back(s);
        for (const auto& s : secrets) EXPECT_EQ(log.find(s), std::string::npos) << "secret in Brenla.log: " << s;
    }

    // One log for the program (the logger is made once), emptied per test.
    static std::string logFolder() {
        // The folder is fixed for the program's life and holds the pid, so runs in parallel do not
        // share a log.
        static std::string f = std::string(BRENLA_TEST_TMP) + "/acct_e2e_log_" + std::to_string(::getpid());
        return f;
    }
    std::string configPath() const { return data_ + "/config.json"; }
    void setAccounts(const std::string& text) { writeFile(cloud_->dir() + "/accounts.txt", text); }
    std::string account(const std::string& user, const std::string& digest, bool activated,
                        const std::string& devices = "") {
        // A cloudd account line is tab-separated: name, digest, 1 or 0 for activated, first and
        // last name, then the device list, e.g. "someone-else:2".
        return user + "\t" + digest + "\t" + (activated ? "1" : "0") + "\tAnn\tLee\t" + devices + "\n";
    }
    // The requests cloudd saw, without their queries.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        // Everything from the first '?' is cut, so "/jua?d=..." becomes "/jua"; a line without '?'
        // is kept whole.
        for (const auto& l : lines(readFile(cloud_->dir() + "/requests.txt"))) out.push_back(l.substr(0, l.find('?')));
        return out;
    }
    std::vector<std::string> requests() const { return lines(readFile(cloud_->dir() + "/requests.txt")); }
    // Later calls to paths() and requests() then show only what comes after this point.
    void forgetRequests() { fs::remove(cloud_->dir() + "/requests.txt"); }

    std::string name_, data_;
    std::unique_ptr<ServerUnderTest> server_;
    std::unique_ptr<CloudService> cloud_;
    CServerStudio studio_;
    std::unique_ptr<CAccount> account_;
    std::vector<int> waits_;
    std::vector<std::string> extraSecrets_;
};

TEST_F(AccountE2E, AnUnlistedDeviceIsBoundThenSignedInAgain) {
    setAccounts(account(kUser, kDigest, true));
    std::vector<std::string> shown;
    // The callback collects each status text the wizard would show, in order.
    SignInResult first =
        account_->SignInWithStatus([&](const std::string& t) { shown.push_back(t); }, kUser, kDigest, nullptr);
    ASSERT_TRUE(first.ok) << first.reason;
    EXPECT_FALSE(first.deviceListed);
    EXPECT_EQ(shown, (std::vector<std::string>{kString128, kString129, kString116}));
    extraSecrets_.push_back(studio_.CloudCookie().substr(6));  // "vxsid=" and the session id
    SignInResult second = account_->BindAndSignInAgain(kUser, kDigest, nullptr);
    ASSERT_TRUE(second.ok) << second.reason;
    EXPECT_TRUE(second.deviceListed);
    EXPECT_EQ(studio_.updateState, 1);
    // Three steps: the first sign-in (/jt, /ja), the binding (/jua), ending the first session
    // (/jlo), then signing in again (/jt, /ja).
    EXPECT_EQ(paths(), (std::vector<std::string>{"/jt", "/ja", "/jua", "/jlo", "/jt", "/ja"}));
    // The binding carries the device id and the server's token in its query, in that order.
    EXPECT_EQ(requests()[2], "/jua?d=" + studio_.deviceId + "&k=" + studio_.token);
    EXPECT_EQ(readFile(cloud_->dir() + "/bindings.txt"), kUser + "\t" + studio_.deviceId + "\n");

    // What the wizard saves then: name, digest and names, never the password.
    studio_.settings.username = kUser;
    studio_.settings.password = kDigest;
    ASSERT_TRUE(account_->SaveAccount());
    UserSettings saved;
    ASSERT_EQ(LoadSettings(configPath(), &saved), LoadResult::Loaded);
    EXPECT_EQ(saved.username, kUser);
    EXPECT_EQ(saved.password, kDigest);
    EXPECT_EQ(saved.firstname, "Ann");
    EXPECT_EQ(saved.lastname, "Lee");
    EXPECT_EQ(readFile(configPath()).find(kPassword), std::string::npos);
    // Masking with perms::all compares only the permission bits: the file must be 0600.
    EXPECT_EQ(fs::status(configPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Listed now: the next sign-in (after a server start) asks nothing more.
    forgetRequests();
    SignInResult again = account_->SignIn(kUser, kDigest, nullptr);
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.deviceListed);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/jt", "/ja"}));
    std::string log = readFile(logFolder() + "/Brenla.log");
    // The cookie header is logged with its value masked.
    EXPECT_NE(log.find("Cookie: vxsid=***"), std::string::npos) << log;
}

// The server in its registration role answers /jt and /ja itself: the same
// sign-in against it, with its users added on its console.
TEST_F(AccountE2E, TheRegistrationServerSignsInTheSameWay) {
    ServerUnderTest reg(name_ + "_reg", "vxRegServer 1\n");
    const std::string lower = "ann@x.com";
    // "Ann;Lee" gives the first and last name. Bob is added and then deactivated, so his sign-in
    // can be refused.
    ASSERT_TRUE(reg.start({"useradd " + lower + " " + kDigest + " Ann;Lee", "useradd bob@x.com " + kDigest,
                           "useractivate bob@x.com 0"}));
    // The server itself answers the account requests, over plain HTTP on its own port.
    studio_.cloudBase = "http://127.0.0.1:" + std::to_string(reg.port());
    bool added = false;  // the console's lines run after the start
    // Polls for the echo of the last console line, at most 600 × 50 ms = 30 s.
    for (int i = 0; i < 600 && !added; ++i) {
        added = reg.consoleOutput().find("useractivate,bob@x.com,0") != std::string::npos;
        if (!added) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(added) << reg.consoleOutput();

    SignInResult r = account_->SignInWithStatus(nullptr, kUser, kDigest, nullptr);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_FALSE(r.deviceListed);
    EXPECT_EQ(studio_.settings.firstname, "Ann");
    EXPECT_EQ(studio_.settings.lastname, "Lee");
    // Its session goes with the log-off, which ends it.
    std::string reply;
    // Ending the session goes through the studio with the current cookie; the reply is the raw
    // JSON line.
    EXPECT_TRUE(studio_.Send(CommandId(kSignOutManager, CSignOutManager::kJlo), "", &reply));
    EXPECT_EQ(reply, "{\"s\":0}\n");
    // Clearing the cookie makes the following sign-ins start without a session.
    studio_.SetCloudCookie("");

    // The wizard's path shows kString104 for a wrong password, while plain SignIn gives the
    // server's text.
    EXPECT_EQ(account_->SignInWithStatus(nullptr, kUser, PasswordDigest(kUser, "wrong"), nullptr).reason, kString104);
    EXPECT_EQ(account_->SignIn("bob@x.com", kDigest, nullptr).reason, kUnactivated);
    EXPECT_EQ(account_->SignIn("carl@x.com", kDigest, nullptr).reason, "Invalid user");
    // -22 is the code left by the last refusal, the unknown user.
    EXPECT_EQ(studio_.lastSignInError, -22);
}

TEST_F(AccountE2E, RefusalsShowTheirTextAndSaveNothing) {
    setAccounts(account(kUser, kDigest, true, "someone-else:2") + account("new@x.com", kDigest, false));
    SignInResult wrong = account_->SignInWithStatus(nullptr, kUser, PasswordDigest(kUser, "wrong"), nullptr);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.reason, kString104);
    // The same refusal through SignIn gives the service's own text and code -23, not kString104.
    SignInResult after = account_->SignIn(kUser, PasswordDigest(kUser, "wrong"), nullptr);
    EXPECT_EQ(after.reason, "Authentication failed");
    EXPECT_EQ(studio_.lastSignInError, -23);
    SignInResult unknown = account_->SignIn("nobody@x.com", kDigest, nullptr);
    EXPECT_EQ(unknown.reason, "Invalid user");
    EXPECT_EQ(studio_.lastSignInError, -22);
    // The unactivated refusal is the same text in both paths.
    for (bool wizard : {false, true}) {
        SignInResult r = wizard ? account_->SignInWithStatus(nullptr, "new@x.com", kDigest, nullptr)
                                : account_->SignIn("new@x.com", kDigest, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, kUnactivated);
    }
    // No refusal writes the configuration file.
    EXPECT_FALSE(fs::exists(configPath()));
    EXPECT_EQ(studio_.updateState, 1);  // the listed device is another's

    // Confirmed meanwhile: the same sign-in goes through.
    setAccounts(account(kUser, kDigest, true) + account("new@x.com", kDigest, true));
    EXPECT_TRUE(account_->SignIn("new@x.com", kDigest, nullptr).ok);
}

TEST_F(AccountE2E, RegistrationConfirmationAndResend) {
    setAccounts(account(kUser, kDigest, true));
    std::string reason;
    // The existing name differs only in case, and the registration is still refused; the reason is
    // also kept in lastAccountError.
    EXPECT_FALSE(account_->RegisterAccount("ann@x.com", "other-pass", "A", "B", &reason));
    EXPECT_EQ(reason, kString130);
    EXPECT_EQ(studio_.lastAccountError, kString130);

    const std::string user = "Zoe.Q@Example.com", password = "Zpass-123";
    // A UTF-8 first name and a last name with '&' must reach cloudd's file byte for byte.
    ASSERT_TRUE(account_->RegisterAccount(user, password, "Zo\xc3\xab", "Q & R", &reason)) << reason;
    EXPECT_EQ(studio_.settings.username, user);
    EXPECT_EQ(studio_.settings.password, PasswordDigest(user, password));
    std::string accounts = readFile(cloud_->dir() + "/accounts.txt");
    // Cloudd keeps the name in lower case with activated 0, and the digest is of the mixed-case
    // name the user typed.
    EXPECT_NE(accounts.find("zoe.q@example.com\t" + PasswordDigest(user, password) + "\t0\tZo\xc3\xab\tQ & R\t"),
              std::string::npos)
        << accounts;
    EXPECT_FALSE(fs::exists(configPath()));  // kept in memory until the sign-in after the confirmation

    // Not confirmed yet: the sign-in shows the confirmation page; a resend works (20053).
    EXPECT_EQ(account_->SignInWithStatus(nullptr, user, studio_.settings.password, nullptr).reason, kUnactivated);
    EXPECT_TRUE(account_->ResendConfirmation(user));
    // The resend keeps the name's case and encodes '@' as %40.
    EXPECT_EQ(requests().back(), "/jrs?u=Zoe.Q%40Example.com");

    // Confirmed: no more resends (20054), and the sign-in goes through.
    std::string confirmed = accounts;
    // Only Zoe's line holds "\t0\t", since Ann's is activated and hex digests contain no tabs, so
    // this flips exactly her flag.
    confirmed.replace(confirmed.find("\t0\t"), 3, "\t1\t");
    setAccounts(confirmed);
    EXPECT_FALSE(account_->ResendConfirmation(user));
    EXPECT_TRUE(account_->SignInWithStatus(nullptr, user, studio_.settings.password, nullptr).ok);
    // The plain password of this test is checked against the log as well.
    extraSecrets_.push_back(password);
}

TEST_F(AccountE2E, SocialSignInResultFromTheProviderPage) {
    std::string handle;
    ASSERT_TRUE(account_->GetAuthHandle(&handle));  // the real server's /jrh
    // rfind with position 0 is a prefix test: the handle must begin with the device id and '-'.
    EXPECT_EQ(handle.rfind(studio_.deviceId + "-", 0), 0u) << handle;
    std::string user = "x", digest = "x";
    // Name and digest start as "x" to show that QueryAuthResult overwrites them with empty text
    // while no account is known.
    ASSERT_TRUE(account_->QueryAuthResult(handle, &user, &digest));
    EXPECT_EQ(user, "");  // no account yet
    EXPECT_EQ(digest, "");

    // The browser walks the start page to the provider, which gives an account.
    writeFile(cloud_->dir() + "/provider-account.txt", "social@x.com\t" + kDigest + "\n");
    HttpClient browser;
    browser.SetCaFile(cloud_->caFile());
    browser.SetUrl(cloud_->base() + "/loginauth.html?c=p&t=g&s=" + handle);
    // The client does not follow redirects, so the start page's 302 is checked and the provider
    // page is requested by hand.
    ASSERT_TRUE(browser.SendHttpRequest("GET"));
    EXPECT_EQ(browser.statusCode(), "302");
    browser.SetUrl(cloud_->base() + "/provider.html?t=g&s=" + handle);
    ASSERT_TRUE(browser.SendHttpRequest("GET"));
    ASSERT_TRUE(account_->QueryAuthResult(handle, &user, &digest));
    EXPECT_EQ(user, "social@x.com");
    EXPECT_EQ(digest, kDigest);
    EXPECT_EQ(requests().back(), "/jrq?t=" + handle);
    extraSecrets_.push_back(handle.substr(handle.find('-') + 1));  // the handle lets anyone fetch the digest
}

TEST_F(AccountE2E, SignOutInBothModes) {
    setAccounts(account(kUser, kDigest, true));
    ASSERT_TRUE(account_->SignInWithStatus(nullptr, kUser, kDigest, nullptr).ok);
    // Binding first leaves the device listed, so there is a binding for the sign-out to remove.
    ASSERT_TRUE(account_->BindAndSignInAgain(kUser, kDigest, nullptr).deviceListed);
    studio_.settings.username = kUser;
    studio_.settings.password = kDigest;
    ASSERT_TRUE(account_->SaveAccount());

    // The service out of reach: 1 (string 151), nothing changed.
    CServerStudio away;
    away.UseStartupInfo({studio_.deviceId, server_->port(), 0, 0, studio_.token});
    away.cloudBase = "https://127.0.0.1:1";
    CAccount offline(away, server_->workDir(), configPath());
    // 1 means the service was out of reach; the saved account and the server's TTL stay as they
    // were.
    EXPECT_EQ(offline.SignOut(true), 1);
    EXPECT_EQ(LoadSettings(configPath(), &away.settings), LoadResult::Loaded);
    EXPECT_EQ(away.settings.username, kUser);
    EXPECT_EQ(VxCnf(server_->workDir() + "/vx.cnf").GetValue("vxSessionTTL", false), "86400");

    forgetRequests();
    // 0 on success: the device is unbound with /jud, then the session ends with /jlo, and cloudd's
    // bindings file is emptied.
    EXPECT_EQ(account_->SignOut(true), 0);
    EXPECT_EQ(requests(), (std::vector<std::string>{"/jud?d=" + studio_.deviceId, "/jlo"}));
    EXPECT_EQ(readFile(cloud_->dir() + "/bindings.txt"), "");
    // ApplySignedOut is what clears the saved name and digest.
    ASSERT_TRUE(account_->ApplySignedOut());
    UserSettings saved;
    ASSERT_EQ(LoadSettings(configPath(), &saved), LoadResult::Loaded);
    EXPECT_EQ(saved.username, "");
    EXPECT_EQ(saved.password, "");

    // LAN-only use: the server restarted with its lines serves without a
    // session or token; sign-in and sign-out ask nobody.
    forgetRequests();
    // LAN-only use writes a TTL of 0 and a service.MUDPs line into vx.cnf; the server reads them
    // only when it starts again.
    ASSERT_TRUE(account_->SetUpLanOnly());
    VxCnf cnf(server_->workDir() + "/vx.cnf");
    EXPECT_EQ(cnf.GetValue("vxSessionTTL", false), "0");
    EXPECT_EQ(cnf.GetValue("service.MUDPs", false), "4096");
    server_->shutdown();
    ASSERT_TRUE(server_->start());
    // With a TTL of 0, /jvol is answered without any cookie.
    Json::Value vol = commandReply(*server_, "/jvol");
    EXPECT_EQ(vol["s"].asInt(), 0);
    EXPECT_TRUE(account_->SignIn(kUser, kDigest, nullptr).ok);
    EXPECT_EQ(account_->SignOut(true), 0);
    // In LAN-only use, neither sign-in nor sign-out sent anything to cloudd.
    EXPECT_TRUE(requests().empty());
    ASSERT_TRUE(account_->ApplySignedOut());
    // Ending LAN-only use puts back the TTL of 86400, removes service.MUDPs and saves
    // makeComputerLocallyDiscoverable as false.
    EXPECT_EQ(cnf.GetValue("vxSessionTTL", false), "86400");
    EXPECT_EQ(cnf.GetValue("service.MUDPs", false), "");
    ASSERT_EQ(LoadSettings(configPath(), &saved), LoadResult::Loaded);
    EXPECT_FALSE(saved.makeComputerLocallyDiscoverable);
}

TEST_F(AccountE2E, AServerThatNeverComesOnlineIsSixtyStatusRequests) {
    setAccounts(account(kUser, kDigest, true));
    server_->shutdown();
    SignInResult r = account_->SignIn(kUser, kDigest, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, kString126);
    // Sixty status requests leave 59 waits of 1000 ms between them; the sign-in gives up before
    // asking cloudd anything.
    EXPECT_EQ(waits_, std::vector<int>(59, 1000));
    EXPECT_TRUE(requests().empty());
}

TEST_F(AccountE2E, UnusableRepliesAreString126AndSaveNothing) {
    setAccounts(account(kUser, kDigest, true));
    // Pages instead of replies: cloudd serves files of dl/ for any query.
    writeFile(cloud_->dir() + "/dl/jt", "<html><body>Maintenance</body></html>");
    studio_.cloudBase = cloud_->base() + "/dl";
    SignInResult html = account_->SignInWithStatus(nullptr, kUser, kDigest, nullptr);
    EXPECT_EQ(html.reason, kString126);
    // A usable /jt reply with a token and an HTML page for /ja, so the second failure comes at the
    // second step.
    writeFile(cloud_->dir() + "/dl/jt", R"({"s":0,"t":"0001"})");
    writeFile(cloud_->dir() + "/dl/ja", "<html><body>Sign in</body></html>");
    EXPECT_EQ(account_->SignIn(kUser, kDigest, nullptr).reason, kString126);
    // The first attempt stops after /dl/jt, and the second goes on to /dl/ja.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/dl/jt", "/dl/jt", "/dl/ja"}));

    // A connection dropped before any answer.
    ScriptedHttp dropper;
    dropper.On("/jt", {{"", "", true}});
    studio_.cloudBase = dropper.base();
    EXPECT_EQ(account_->SignIn(kUser, kDigest, nullptr).reason, kString126);
    // A request did arrive, so the failure came from the dropped connection, not from a refused
    // connect.
    EXPECT_FALSE(dropper.requests().empty());

    // A certificate for another name.
    CloudService wrong(name_ + "_wrong", CloudService::Cert::WrongName);
    ASSERT_TRUE(wrong.start());
    writeFile(wrong.dir() + "/accounts.txt", account(kUser, kDigest, true));
    studio_.cloudBase = wrong.base();
    studio_.SetCaFile(wrong.caFile());
    SignInResult cert = account_->SignIn(kUser, kDigest, nullptr);
    EXPECT_EQ(cert.reason, kString126);
    EXPECT_EQ(studio_.lastAccountError, kString126);
    EXPECT_EQ(readFile(wrong.dir() + "/requests.txt"), "");  // refused before any request
    std::string reason;
    // Registration fails on the same certificate, with the same text, and saves nothing.
    EXPECT_FALSE(account_->RegisterAccount("z@x.com", "pass-word", "Z", "Q", &reason));
    EXPECT_EQ(reason, kString126);
    EXPECT_FALSE(fs::exists(configPath()));
}

}  // namespace
