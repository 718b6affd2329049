// The account operations against scripted replies of a local server and an
// account service on loopback: the sign-in's reply rules, the status wait,
// the binding sequence, registration, sign-out, and what reaches the log.
#include "account.h"
#include "account_login_flow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "digest.h"
#include "logger.h"
#include "scratch.h"
#include "scripted_http.h"
#include "settings.h"
#include "vx_cnf.h"

using namespace ctl;

namespace {

// Status replies for the wait loop: kOnline ends the wait, and kOffline makes it wait and ask
// again.
const char* kOnline = R"({"s":0,"o":1,"i":0})";
const char* kOffline = R"({"s":0,"o":0,"i":0})";
const char* kDevice = "dev-7";
// The token and the cookie value are among the strings the binding test checks never reach the
// log.
const char* kToken = "tok3n-secret";
const char* kSid = "sid=c00k1e-value";
// The digest every sign-in sends, computed once from the test's name and password.
const std::string kDigest = PasswordDigest("Ann@X.com", "Secret");

// A successful /ja reply listing two devices. The second carries the given id and has m 4 and n 5
// in its v object, so passing kDevice makes the sign-in find this device.
std::string jaListing(const std::string& device) {
    return R"({"s":0,"i":"s1","u":"ann@x.com","t":"0000abcd","w":86400,"f":"Ann","l":"Lee","z":0,"d":[)"
           R"({"n":"other","v":{"s":9,"m":9,"n":9}},{"n":")" +
           device + R"(","m":"PC","l":"10.0.0.2","h":"x","v":{"s":3,"m":4,"n":5}}]})";
}

// A studio on a scripted local server and account service, with its own
// folder for vx.cnf and config.json; the program's log in the test's folder.
class AccountTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder and an empty log. The local server reports online, /jt always
    // returns the same challenge and /jlo succeeds, so each test scripts only what it varies.
    void SetUp() override {
        dir_ = scratchFolder();
        GetLogger(logFolder());
        spill(logFolder() + "/Brenla.log", "");
        studio_.httpPort = local_.port();
        studio_.cloudBase = cloud_.base();
        studio_.deviceId = kDevice;
        studio_.token = kToken;
        local_.On("/jstat", kOnline);
        cloud_.On("/jt", R"({"s":0,"t":"65a1b2c3"})");
        cloud_.On("/jlo", R"({"s":0})");
        // vx.cnf starts with these three lines so the LAN-only test can see which values change
        // and which stay.
        spill(dir_ + "/vx.cnf", "httpPort 0\nservice.MUDPs 1\nvxSessionTTL 86400\n");
        account_ = std::make_unique<CAccount>(studio_, dir_, settingsPath());
        // Waits are recorded instead of slept, so the status loop runs at once and its waits can
        // be counted.
        account_->SetWait([this](int ms) { waits_.push_back(ms); });
    }

    std::string settingsPath() const { return dir_ + "/config.json"; }
    // One log for the program (the logger is made once), emptied per test.
    static std::string logFolder() {
        // The process id keeps concurrent test runs from sharing a log folder.
        static std::string folder = std::string(BRENLA_TEST_TMP) + "/control_account_log_" + std::to_string(::getpid());
        return folder;
    }
    std::string log() const { return slurp(logFolder() + "/Brenla.log"); }
    UserSettings saved() const {
        UserSettings s;
        LoadSettings(settingsPath(), &s);
        return s;
    }

    std::string dir_;
    ScriptedHttp local_, cloud_;
    CServerStudio studio_;
    std::unique_ptr<CAccount> account_;
    std::vector<int> waits_;
};

// Each case pins PasswordDigest to a fixed hex value: mixed-case names, multi-byte password bytes,
// and a name long enough to reach the 256-byte cut. Any change to how name and password are
// combined fails here.
TEST(Digests, VectorsOfSha1sum) {
    struct Case {
        std::string user, password, hex;
    } cases[] = {
        // printf '%s' 'ann@x.comSecretquillmarten' | sha1sum
        {"Ann@X.com", "Secret", "281e710852bc15a7369918316ea8174c9345535c"},
        {"A@B.C", "x", "55919685e8c16002ba5e47166d4d3daeffc6b383"},
        // The password's UTF-8 bytes: printf 'ann@x.comp\xc3\xa4sswquillmarten'
        {"ann@x.com", "p\xc3\xa4ssw", "164758a029131f6e1a3fec29f1e649423627a62b"},
        // 240 letters, "@x.com", "password": the salt is cut after "qu" (256 bytes).
        {std::string(240, 'a') + "@x.com", "password", "b6f38623c431c0ad7a439cdda1052c0c82fd165e"},
    };
    for (const auto& c : cases) EXPECT_EQ(PasswordDigest(c.user, c.password), c.hex) << c.user;
    // printf '%s' <digest> 65a1b2c3 | sha1sum
    EXPECT_EQ(SignInCredential("0123456789abcdef0123456789abcdef01234567", "65a1b2c3"),
              "fa06a2ab041067466f01a4047d8bf87683d7e427");
}

// The values of cookie pairs become ***, while attributes such as Path, Secure and expires stay. A
// value containing '=' is masked whole, surrounding spaces are trimmed, and empty pieces are
// dropped, so ";;" gives an empty string.
TEST(Masking, CookieValuesNeverShow) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"sid=abc; Path=/; Secure; HttpOnly", "sid=***; Path=/; Secure; HttpOnly"},
        {"a=1; b=2", "a=***; b=***"},
        {" vxsid=x=y ;expires=Wed, 09 Jun 2021 10:18:14 GMT", "vxsid=***; expires=Wed, 09 Jun 2021 10:18:14 GMT"},
        {"flag", "flag"},
        {"", ""},
        {";;", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskedCookies(c.in), c.out) << c.in;
    // CookiePair keeps only the first name=value piece.
    EXPECT_EQ(CookiePair("sid=abc; Path=/"), "sid=abc");
    EXPECT_EQ(CookiePair("sid=abc"), "sid=abc");
}

// FirstCharacters counts UTF-8 characters, not bytes. Two two-byte characters give four bytes, and
// a three-byte character is kept whole.
TEST(Names, CutAtWholeCharacters) {
    EXPECT_EQ(FirstCharacters("abc", 2), "ab");
    EXPECT_EQ(FirstCharacters("\xc3\xa4\xc3\xb6x", 2), "\xc3\xa4\xc3\xb6");
    EXPECT_EQ(FirstCharacters("\xe2\x82\xac", 1), "\xe2\x82\xac");
    EXPECT_EQ(FirstCharacters(std::string(70, 'n'), 63).size(), 63u);
}

// On success the code is 0. Status -22 maps to -3 and -23 to -2. Every other failure, including
// -41 and status 0, maps to -1.
TEST(SignInCodes, StatusesMapToTheControllersCodes) {
    struct Case {
        bool ok;
        int status, code;
    } cases[] = {{true, 0, 0}, {false, -22, -3}, {false, -23, -2}, {false, -41, -1}, {false, 0, -1}, {false, -5, -1}};
    for (const auto& c : cases) {
        SignInResult r;
        r.ok = c.ok;
        r.status = c.status;
        EXPECT_EQ(SignInThreadCode(r), c.code) << c.status;
    }
}

// Each scripted /ja reply runs twice, through SignIn and through SignInWithStatus. Both runs check
// the result fields and what the studio keeps afterwards.
TEST_F(AccountTest, SignInRepliesAndWhatTheyLeave) {
    struct Case {
        const char* what;
        std::vector<ScriptedHttp::Reply> ja;
        bool ok, listed;
        std::string reason, wizardReason;
        int status;
    } cases[] = {
        {"listed", {{jaListing(kDevice), kSid}}, true, true, "", "", 0},
        {"not listed", {{jaListing("someone-else"), kSid}}, true, false, "", "", 0},
        {"wrong password", {{R"({"s":-23,"m":"Authentication failed","d":"Authentication failed"})"}}, false, false,
         "Authentication failed", kString104, -23},
        {"unconfirmed", {{R"({"s":-41,"m":"Unactivated user","d":"Unactivated user"})"}}, false, false, kUnactivated,
         kUnactivated, -41},
        {"unknown user", {{R"({"s":-22,"d":"Invalid user"})"}}, false, false, "Invalid user", "Invalid user", -22},
        {"a refusal without text", {{R"({"s":-5})"}}, false, false, kString104, kString104, -5},
        {"an HTML page", {{"<html><body>Service Unavailable</body></html>"}}, false, false, kString126, kString126, 0},
        {"not an object", {{"[0]"}}, false, false, kString126, kString126, 0},
        {"a dropped connection", {{"", "", true}}, false, false, kString126, kString126, 0},
    };
    for (const auto& c : cases) {
        for (bool wizard : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (wizard ? " (wizard)" : ""));
            cloud_.On("/ja", c.ja);
            // Marker values set before each run reveal which fields the sign-in overwrote.
            studio_.lastSignInError = 7;
            studio_.lastAccountError = "before";
            studio_.updateState = 1;
            studio_.settings.firstname.clear();
            std::vector<std::string> shown;
            SignInResult r = wizard ? account_->SignInWithStatus([&](const std::string& t) { shown.push_back(t); },
                                                                 "Ann@X.com", kDigest, nullptr)
                                    : account_->SignIn("Ann@X.com", kDigest, nullptr);
            EXPECT_EQ(r.ok, c.ok);
            EXPECT_EQ(r.deviceListed, c.listed);
            EXPECT_EQ(r.reason, wizard ? c.wizardReason : c.reason);
            EXPECT_EQ(r.status, c.status);
            if (wizard) {
                // The status path reports the same three texts, in this order, whatever the
                // outcome.
                EXPECT_EQ(shown, (std::vector<std::string>{kString128, kString129, kString116}));
            }
            // Only the sign-in after a server start keeps a refusal.
            bool keeps = !wizard && c.status != 0;
            EXPECT_EQ(studio_.lastSignInError, keeps ? c.status : 7);
            EXPECT_EQ(studio_.lastAccountError, keeps ? c.reason : "before");
            // updateState becomes 3 only when the device is listed. Otherwise the marker 1 stays,
            // and the listing's m and n are copied only in the listed case.
            EXPECT_EQ(studio_.updateState, c.listed ? 3 : 1);
            if (c.listed) {
                EXPECT_EQ(std::make_pair(studio_.deviceM, studio_.deviceN), std::make_pair(4, 5));
            }
            EXPECT_EQ(studio_.settings.firstname, c.ok ? "Ann" : "");
            EXPECT_EQ(studio_.CloudCookie(), c.ok ? kSid : "");
            // Clears the session so the next case starts without one.
            studio_.SetCloudCookie("");
        }
    }
    // The request carries the lower-case name and the credential over the challenge.
    auto ja = cloud_.targets().back();
    // The name is lower-cased and its '@' escaped as %40, and the credential follows &c=.
    EXPECT_EQ(ja.substr(0, ja.find("&c=")), "/ja?i=ann%40x.com&t=65a1b2c3");
    EXPECT_EQ(ja.substr(ja.find("&c=") + 3), SignInCredential(kDigest, "65a1b2c3"));
    EXPECT_FALSE(std::filesystem::exists(settingsPath()));  // a sign-in saves nothing itself
}

// A challenge reply that is HTML, JSON without t, or a dropped connection fails with kString126,
// and no /ja is sent.
TEST_F(AccountTest, AFailedChallengeIsString126) {
    for (auto reply : std::vector<ScriptedHttp::Reply>{{"<html>busy</html>"}, {R"({"s":0})"}, {"", "", true}}) {
        cloud_.On("/jt", {reply});
        studio_.lastAccountError.clear();
        SignInResult r = account_->SignInWithStatus(nullptr, "Ann@X.com", kDigest, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, kString126);
        EXPECT_EQ(studio_.lastAccountError, kString126);
    }
    for (const auto& t : cloud_.targets()) EXPECT_EQ(t, "/jt");  // no /ja without a challenge
}

TEST_F(AccountTest, WaitsForTheServerSixtyStatusRequestsAtMost) {
    cloud_.On("/ja", jaListing(kDevice));
    // Online at the fourth request: three waits of a second.
    local_.On("/jstat", std::vector<ScriptedHttp::Reply>{{kOffline}, {"not json"}, {kOffline}, {kOnline}});
    EXPECT_TRUE(account_->SignIn("Ann@X.com", kDigest, nullptr).ok);
    EXPECT_EQ(local_.targets().size(), 4u);
    EXPECT_EQ(waits_, std::vector<int>(3, 1000));

    // Never online: 60 requests, 59 waits, string 126, nothing asked of the service.
    local_.clear();
    cloud_.clear();
    waits_.clear();
    local_.On("/jstat", kOffline);
    SignInResult r = account_->SignIn("Ann@X.com", kDigest, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, kString126);
    EXPECT_EQ(local_.targets(), std::vector<std::string>(60, "/jstat"));
    EXPECT_EQ(waits_.size(), 59u);
    EXPECT_TRUE(cloud_.targets().empty());

    // A stop during a wait ends the loop there.
    local_.clear();
    // The stop flag is shared. The fifth recorded wait sets it, so the loop ends after five status
    // requests.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    int seen = 0;
    account_->SetWait([&](int) {
        if (++seen == 5) *stop = true;
    });
    EXPECT_FALSE(account_->SignIn("Ann@X.com", kDigest, stop).ok);
    EXPECT_EQ(local_.targets().size(), 5u);

    // The default wait also gives up at once when stopped.
    CAccount plain(studio_, dir_, settingsPath());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(plain.SignIn("Ann@X.com", kDigest, stop).ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// With local discovery on, an empty sign-in succeeds and sign-out returns 0, without a request to
// either server.
TEST_F(AccountTest, LanOnlySignsInWithoutARequest) {
    studio_.settings.makeComputerLocallyDiscoverable = true;
    SignInResult r = account_->SignIn("", "", nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(account_->SignOut(true), 0);
    EXPECT_TRUE(local_.requests().empty());
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AccountTest, BindingSequenceCarriesTheSessionAndLogsNoSecret) {
    // The first /ja does not list the device and the second does. Both set-cookie values carry
    // attributes that must be cut off before the session is stored.
    cloud_.On("/ja", std::vector<ScriptedHttp::Reply>{{jaListing("someone-else"), std::string(kSid) + "; Path=/; Secure"},
                                                      {jaListing(kDevice), "sid=second; Path=/"}});
    cloud_.On("/jua", R"({"s":0})");
    SignInResult first = account_->SignInWithStatus(nullptr, "Ann@X.com", kDigest, nullptr);
    ASSERT_TRUE(first.ok);
    ASSERT_FALSE(first.deviceListed);
    SignInResult second = account_->BindAndSignInAgain("Ann@X.com", kDigest, nullptr);
    EXPECT_TRUE(second.ok);
    EXPECT_TRUE(second.deviceListed);

    auto reqs = cloud_.requests();
    std::vector<std::string> paths;
    for (const auto& r : reqs) paths.push_back(r.target.substr(0, r.target.find('?')));
    // The expected order: challenge and sign-in, bind with /jua, log off with /jlo, then challenge
    // and sign-in again.
    EXPECT_EQ(paths, (std::vector<std::string>{"/jt", "/ja", "/jua", "/jlo", "/jt", "/ja"}));
    EXPECT_EQ(reqs[2].target, std::string("/jua?d=") + kDevice + "&k=" + kToken);
    // The session of the first sign-in goes with the binding and the log-off only.
    EXPECT_EQ(reqs[2].cookie, kSid);
    EXPECT_EQ(reqs[3].cookie, kSid);
    // The second challenge carries no cookie, and the stored session afterwards is the second
    // reply's name=value only.
    EXPECT_EQ(reqs[4].cookie, "");
    EXPECT_EQ(studio_.CloudCookie(), "sid=second");
    // The local server never sees it.
    for (const auto& r : local_.requests()) EXPECT_EQ(r.cookie, "") << r.target;

    std::string text = log();
    // The log shows the cookie header masked, and none of the session values, token, digest or
    // credential appears anywhere in it.
    EXPECT_NE(text.find("Cookie: sid=***"), std::string::npos) << text;
    EXPECT_NE(text.find("waitting binding device..."), std::string::npos);
    EXPECT_NE(text.find("after binding device, logoff first then login again."), std::string::npos);
    for (std::string secret : {std::string("c00k1e-value"), std::string(kToken), kDigest,
                               SignInCredential(kDigest, "65a1b2c3"), std::string("second")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Neither a refused nor an unreadable /jua stops the repeated sign-in. The device stays unlisted
// because the /ja reply never lists it.
TEST_F(AccountTest, AFailedBindingStillSignsInAgain) {
    cloud_.On("/ja", jaListing("someone-else"));
    for (const char* jua : {R"({"s":-1})", "<html></html>"}) {
        cloud_.On("/jua", jua);
        cloud_.clear();
        SignInResult r = account_->BindAndSignInAgain("Ann@X.com", kDigest, nullptr);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.deviceListed);
        EXPECT_EQ(cloud_.targets().size(), 4u);  // /jua, /jlo, /jt, /ja
    }
    // BindDevice reports the /jua outcome by itself: false for the HTML still scripted from the
    // loop, true once s is 0.
    EXPECT_FALSE(account_->BindDevice(kDevice, kToken));
    cloud_.On("/jua", R"({"s":0})");
    EXPECT_TRUE(account_->BindDevice(kDevice, kToken));
}

TEST_F(AccountTest, RegistrationRepliesAndReasons) {
    struct Case {
        ScriptedHttp::Reply reply;
        bool ok;
        std::string reason;
    } cases[] = {
        {{R"({"s":0})"}, true, ""},
        {{R"({"s":-38,"d":"User exists"})"}, false, kString130},
        {{R"({"s":-7,"d":"Mail refused"})"}, false, "Mail refused"},
        {{R"({"s":-7})"}, false, kString126},
        {{"<html>oops</html>"}, false, kString126},
        {{"", "", true}, false, kString126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        cloud_.On("/jrr", {c.reply});
        studio_.settings = UserSettings();
        studio_.lastAccountError.clear();
        std::string reason;
        // Form values are escaped in the request, with '&' as %26 and the space as '+'.
        EXPECT_EQ(account_->RegisterAccount("Ann.B@X.com", "Secret", "Ann Marie", "L&e", &reason), c.ok);
        EXPECT_EQ(reason, c.reason);
        // The digest is kept at once, also when the service refuses.
        EXPECT_EQ(studio_.settings.password, PasswordDigest("Ann.B@X.com", "Secret"));
        EXPECT_EQ(studio_.settings.username, c.ok ? "Ann.B@X.com" : "");
        // Only the -38 refusal, reported as kString130, is stored in lastAccountError. Other
        // refusals leave it empty.
        EXPECT_EQ(studio_.lastAccountError, c.reason == kString130 ? kString130 : "");
    }
    // The name is lower-cased in the request, while the digest is built from the name as typed.
    EXPECT_EQ(cloud_.targets().front(),
              "/jrr?u=ann.b%40x.com&p=" + PasswordDigest("Ann.B@X.com", "Secret") + "&f=Ann+Marie&l=L%26e");
    EXPECT_FALSE(std::filesystem::exists(settingsPath()));  // saved by the sign-in that follows
}

TEST_F(AccountTest, ResendHandleAndSocialResult) {
    // ResendConfirmation is true only for s 0; a failed status or HTML gives false.
    for (auto [body, ok] : {std::pair{R"({"s":0})", true}, std::pair{R"({"s":-1})", false}, std::pair{"<p>", false}}) {
        cloud_.On("/jrs", body);
        EXPECT_EQ(account_->ResendConfirmation("Ann.B@X.com"), ok) << body;
    }
    EXPECT_EQ(cloud_.targets().front(), "/jrs?u=Ann.B%40X.com");  // the name as stored

    std::string handle;
    local_.On("/jrh", R"({"s":0,"r":"dev-7-abc"})");
    EXPECT_TRUE(account_->GetAuthHandle(&handle));
    EXPECT_EQ(handle, "dev-7-abc");
    // GetAuthHandle needs s 0 and a non-empty r.
    for (const char* bad : {R"({"s":-1})", R"({"s":0,"r":""})", "<html>"}) {
        local_.On("/jrh", bad);
        EXPECT_FALSE(account_->GetAuthHandle(&handle)) << bad;
    }

    std::string user, digest;
    cloud_.On("/jrq", R"({"s":0,"i":"ann@x.com","h":"abcd"})");
    EXPECT_TRUE(account_->QueryAuthResult("dev-7 a&b", &user, &digest));
    EXPECT_EQ(user, "ann@x.com");
    EXPECT_EQ(digest, "abcd");
    EXPECT_EQ(cloud_.targets().back(), "/jrq?t=dev-7+a%26b");
    cloud_.On("/jrq", R"({"s":0,"i":"","h":""})");  // not yet: succeeds with nothing
    EXPECT_TRUE(account_->QueryAuthResult("h", &user, &digest));
    EXPECT_EQ(user, "");
    for (const char* bad : {R"({"s":-1,"i":"x","h":"y"})", "<html>"}) {
        cloud_.On("/jrq", bad);
        EXPECT_FALSE(account_->QueryAuthResult("h", &user, &digest)) << bad;
    }
}

// SignOut always sends /jud with the device id. Only a successful release while running is
// followed by /jlo, and an unreadable /jud returns 1 without logging off.
TEST_F(AccountTest, SignOutReleasesThenLogsOffWhileRunning) {
    struct Case {
        const char* jud;
        bool running;
        int result;
        std::vector<std::string> requests;
    } cases[] = {
        {R"({"s":0})", true, 0, {"/jud?d=dev-7", "/jlo"}},
        {R"({"s":0})", false, 0, {"/jud?d=dev-7"}},
        {"<html>502</html>", true, 1, {"/jud?d=dev-7"}},
    };
    for (const auto& c : cases) {
        cloud_.On("/jud", c.jud);
        cloud_.clear();
        EXPECT_EQ(account_->SignOut(c.running), c.result) << c.jud;
        EXPECT_EQ(cloud_.targets(), c.requests) << c.jud;
    }
    EXPECT_NE(log().find("Call jud for for dissociating a user from a device."), std::string::npos);
}

// Setting up LAN-only writes service.MUDPs 4096 and vxSessionTTL 0 to vx.cnf, and saves local
// discovery in config.json.
TEST_F(AccountTest, LanOnlySetUpAndSignedOutState) {
    ASSERT_TRUE(account_->SetUpLanOnly());
    VxCnf cnf(dir_ + "/vx.cnf");
    EXPECT_EQ(cnf.GetValue("service.MUDPs", false), "4096");
    EXPECT_EQ(cnf.GetValue("vxSessionTTL", false), "0");
    EXPECT_TRUE(saved().makeComputerLocallyDiscoverable);

    studio_.settings.username = "ann@x.com";
    studio_.settings.password = kDigest;
    studio_.settings.firstname = "Ann";
    studio_.signedInThisRun = true;
    studio_.SetCloudCookie(kSid);
    // Signing out removes service.MUDPs and restores vxSessionTTL to 86400. It clears the name,
    // digest, run flag and session but keeps the first name, and leaves the settings file readable
    // and writable by its owner only.
    ASSERT_TRUE(account_->ApplySignedOut());
    EXPECT_EQ(cnf.GetValue("vxSessionTTL", false), "86400");
    EXPECT_EQ(cnf.GetValue("service.MUDPs", false), "");
    EXPECT_EQ(cnf.GetValue("httpPort", false), "0");  // other lines kept
    UserSettings s = saved();
    EXPECT_FALSE(s.makeComputerLocallyDiscoverable);
    EXPECT_EQ(s.username, "");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.firstname, "Ann");
    EXPECT_FALSE(studio_.signedInThisRun);
    EXPECT_EQ(studio_.CloudCookie(), "");
    EXPECT_EQ(std::filesystem::status(settingsPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// In AccountLoginFlow, an unreadable reply returns -1 and keeps the stored digest. An
// authentication refusal returns -2 and clears the digest both in memory and in the saved
// settings, while the name stays.
TEST_F(AccountTest, TheFlowAfterAServerStartClearsARefusedPassword) {
    studio_.settings.username = "Ann@X.com";
    studio_.settings.password = kDigest;
    AccountLoginFlow flow(studio_, dir_, settingsPath());
    cloud_.On("/ja", jaListing(kDevice));
    EXPECT_EQ(flow.SignIn(), 0);
    EXPECT_EQ(studio_.settings.password, kDigest);

    cloud_.On("/ja", "<html></html>");
    EXPECT_EQ(flow.SignIn(), -1);
    EXPECT_EQ(studio_.settings.password, kDigest);  // no verdict on the password

    cloud_.On("/ja", R"({"s":-23,"d":"Authentication failed"})");
    EXPECT_EQ(flow.SignIn(), -2);
    EXPECT_EQ(studio_.settings.password, "");
    UserSettings s = saved();
    EXPECT_EQ(s.username, "Ann@X.com");
    EXPECT_EQ(s.password, "");

    // Now without a digest, and without any account: nothing is asked.
    cloud_.clear();
    // With no digest, and then with no name either, SignIn returns 0 and sends nothing.
    EXPECT_EQ(flow.SignIn(), 0);
    studio_.settings.username.clear();
    EXPECT_EQ(flow.SignIn(), 0);
    EXPECT_TRUE(cloud_.requests().empty());

    // Without a wizard plugged in the flow goes on as finished.
    EXPECT_EQ(flow.RunWizard(), 1);
    SetSetupWizard([] { return 2; });
    EXPECT_EQ(flow.RunWizard(), 2);
    SetSetupWizard(nullptr);
}

}  // namespace
