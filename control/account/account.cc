/*
 * Carries out the account operations on the shared CServerStudio. A sign-in waits for the local
 * server's status to report online, fetches a challenge from the account service, then sends user,
 * digest and challenge, and copies the reply's cookie, names and this device's entry into the
 * studio. Device binding, log-off and device release go through the studio's cloud requests or
 * server commands. LAN-only set-up and sign-out rewrite vx.cnf in the working folder, then save
 * config.json through SaveAccount. The device id and token are read under the studio's lock, and
 * every wait goes through Pause, which SetWait can replace.
 */
#include "account.h"

#include <chrono>
#include <thread>

#include "data_folder.h"
#include "digest.h"
#include "direct_requests.h"
#include "logger.h"
#include "records.h"
#include "settings.h"
#include "vx_cnf.h"

namespace ctl {

namespace {

// A null flag means nobody can stop the wait, so it reads as not stopped.
bool stopped(const StopFlag& stop) { return stop && stop->load(); }

// The studio's start-up facts are written under its lock by the server thread.
void startupFacts(CServerStudio& studio, std::string* deviceId, std::string* token) {
    // Both values are copied while the lock is held, so the caller gets a matching pair and then
    // works on it without holding the lock.
    studio.Lock();
    *deviceId = studio.deviceId;
    // The token is optional: callers that need only the device id pass null.
    if (token) *token = studio.token;
    studio.Unlock();
}

}  // namespace

// Counts lead bytes and stops after `count` of them, so the cut always falls before a lead byte or
// at the end. Example: for "héllo" (é is C3 A9) with count 2, the first pass moves `at` to 1 and
// the second skips A9 to reach 3, giving "hé" (3 bytes). A count of 0 gives "".
std::string FirstCharacters(const std::string& text, size_t count) {
    size_t at = 0, n = 0;
    while (at < text.size() && n < count) {
        ++at;
        // Continuation bytes belong to the character before them.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++n;
    }
    return text.substr(0, at);
}

CAccount::CAccount(CServerStudio& studio, std::string workDir, std::string settingsPath)
    : studio_(studio), workDir_(std::move(workDir)), settingsPath_(std::move(settingsPath)) {
    // An empty path picks the data folder's config.json, so SaveAccount always has a target.
    if (settingsPath_.empty()) settingsPath_ = SettingsPath();
}

void CAccount::SetWait(std::function<void(int ms)> wait) { wait_ = std::move(wait); }

void CAccount::Pause(int ms, const StopFlag& stop) {
    // With a test wait installed the stop flag is not consulted; the callable alone decides how
    // long to block.
    if (wait_) {
        wait_(ms);
        return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in 20 ms steps, so a stop set by StopSignIn ends the wait within about 20 ms instead
    // of after the full interval.
    while (!stopped(stop) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool CAccount::WaitUntilOnline(const StopFlag& stop) {
    // Up to kJstatTries (60) requests with kRetryMs (1000 ms) between them, about a minute in all.
    // A stop is checked before each try, and a stopped loop counts as not online.
    for (int attempt = 1; attempt <= kJstatTries && !stopped(stop); ++attempt) {
        std::string reply;
        studio_.Send(CommandId(kMiscellaneousManager, CMiscellaneousManager::kJstat), "", &reply);
        // A record of its own: the minute check reads the manager's record.
        CJstatInfo jstat;
        if (jstat.Parse(reply) && jstat.online) return true;
        // There is no pause after the last try, so the failure is reported at once.
        if (attempt < kJstatTries) Pause(kRetryMs, stop);
    }
    LogErrorLine("The local server did not report online after " + std::to_string(kJstatTries) +
                 " status requests.");
    return false;
}

bool CAccount::GetChallenge(std::string* challenge, std::string* reason) {
    std::string text;
    // Success needs the transfer, a readable reply and a non-empty challenge; an empty challenge
    // counts as a failure.
    if (studio_.GetCloud(JtPath(), &text) && ReadJt(text, challenge) && !challenge->empty()) return true;
    // When the transfer text equals kCannotConnect this log line is skipped; any other failure is
    // logged as unreadable.
    if (text != kCannotConnect) LogErrorLine("The challenge reply could not be read.");
    // Every failure reports kString126 (the same text as kCannotConnect) and stores it on the
    // studio. SignInWithStatus reads it back from there, since it passes no reason pointer.
    studio_.lastAccountError = kString126;
    if (reason) *reason = kString126;
    return false;
}

SignInResult CAccount::Authenticate(const std::string& user, const std::string& digest, const std::string& challenge,
                                    bool wizard) {
    SignInResult r;
    std::string text, cookies;
    if (!studio_.GetCloud(JaPath(user, challenge, digest), &text, &cookies)) {
        // Status stays 0 here, so SignInThreadCode maps a failed transfer to -1.
        r.reason = text;  // the transfer's text
        return r;
    }
    JaReply ja;
    if (!ReadJa(text, &ja)) {
        LogErrorLine("The sign-in reply could not be read.");
        r.reason = kString126;
        return r;
    }
    r.status = static_cast<int>(ja.s);
    if (ja.s != 0) {
        // In the wizard a -23 always shows kString104. Otherwise the service's own reason is used,
        // with kString104 when that reason is empty.
        r.reason = wizard && ja.s == kStatusAuthFailed ? kString104 : ja.reason;
        if (r.reason.empty()) r.reason = kString104;
        LogNormalLine("The account service refused the sign-in: " + std::to_string(r.status) + " " +
                      ja.reason);
        // Only the non-wizard sign-in records the refusal on the studio; the wizard leaves the
        // previous status and error text untouched.
        if (!wizard) {
            studio_.lastSignInError = r.status;
            studio_.lastAccountError = r.reason;
        }
        return r;
    }
    // The cookie is kept for later account requests such as BindDevice. Names are cut to kNameMax
    // (63) characters, not bytes.
    studio_.SetCloudCookie(CookiePair(cookies));
    studio_.settings.firstname = FirstCharacters(ja.f, kNameMax);
    studio_.settings.lastname = FirstCharacters(ja.l, kNameMax);
    std::string deviceId;
    startupFacts(studio_, &deviceId, nullptr);
    for (const Device& d : ja.devices) {
        // An empty device id never matches, so without start-up facts deviceListed stays false and
        // the studio's device fields keep their values. The first matching entry wins.
        if (deviceId.empty() || d.n != deviceId) continue;
        studio_.updateState = static_cast<int>(d.vs);
        studio_.deviceM = static_cast<int>(d.vm);
        studio_.deviceN = static_cast<int>(d.vn);
        r.deviceListed = true;
        break;
    }
    LogNormalLine(std::string("Signed in to the account service; this computer is ") +
                  (r.deviceListed ? "" : "not ") + "listed.");
    // ok is true even when the device is not listed; BindAndSignInAgain covers that case for the
    // caller.
    r.ok = true;
    return r;
}

SignInResult CAccount::SignIn(const std::string& user, const std::string& digest, const StopFlag& stop) {
    // In LAN-only mode no request is made: the result is ok, with status 0 and deviceListed false.
    if (studio_.settings.makeComputerLocallyDiscoverable) {
        LogNormalLine("LAN Discovery: signed in without the account service.");
        SignInResult r;
        r.ok = true;
        return r;
    }
    SignInResult r;
    // A server that never reports online gives reason kString126 with status 0.
    if (!WaitUntilOnline(stop)) {
        r.reason = kString126;
        return r;
    }
    std::string challenge;
    if (!GetChallenge(&challenge, &r.reason)) return r;
    return Authenticate(user, digest, challenge, false);
}

SignInResult CAccount::SignInWithStatus(std::function<void(const std::string&)> status, const std::string& user,
                                        const std::string& digest, const StopFlag& stop) {
    // A null status callback is allowed; each step's text is then skipped.
    auto show = [&](const char* text) {
        if (status) status(text);
    };
    SignInResult r;
    // The three texts mark the server wait, the challenge and the credential check, in that order.
    show(kString128);
    if (!WaitUntilOnline(stop)) {
        r.reason = kString126;
        return r;
    }
    show(kString129);
    std::string challenge;
    if (!GetChallenge(&challenge, nullptr)) {
        r.reason = studio_.lastAccountError;
        return r;
    }
    show(kString116);
    // Authenticates with wizard set to true: a -23 reads as kString104, and the studio's last
    // status and error stay as they were.
    return Authenticate(user, digest, challenge, true);
}

bool CAccount::BindDevice(const std::string& deviceId, const std::string& token) {
    std::string text;
    int64_t s = -1;
    // s starts at -1, so a reply whose status cannot be read never passes as 0.
    bool ok = studio_.GetCloud(JuaPath(deviceId, token), &text) && ReadStatus(text, &s) && s == 0;
    // Which cookies went along, never what they hold: a session cookie is a
    // bearer secret.
    LogNormalLine("Cookie: " + MaskedCookies(studio_.CloudCookie()));
    // Logged on success and failure alike, showing cookie names only.
    if (!ok)
        LogErrorLine("Binding this computer to the account failed: " +
                     (text == kCannotConnect ? text : "refused"));
    return ok;
}

bool CAccount::LogOff() {
    // Sends the server's log-off command and returns whether that send succeeded.
    bool ok = studio_.Send(CommandId(kSignOutManager, CSignOutManager::kJlo));
    // The service's session ends with it either way.
    studio_.SetCloudCookie("");
    return ok;
}

bool CAccount::ReleaseDevice() {
    std::string deviceId;
    startupFacts(studio_, &deviceId, nullptr);
    // The device id travels as the command's parameter.
    return studio_.Send(CommandId(kSignOutManager, CSignOutManager::kJud), deviceId);
}

SignInResult CAccount::BindAndSignInAgain(const std::string& user, const std::string& digest, const StopFlag& stop) {
    std::string deviceId, token;
    startupFacts(studio_, &deviceId, &token);
    LogNormalLine("waitting binding device...");
    // The binding result is ignored; log-off and the new sign-in follow either way.
    BindDevice(deviceId, token);  // a failed binding does not stop the second sign-in
    LogNormalLine("after binding device, logoff first then login again.");
    // Log-off clears the cookie first, and the fresh SignIn repeats the online wait and the
    // challenge; its result is returned.
    LogOff();
    return SignIn(user, digest, stop);
}

bool CAccount::SetUpLanOnly() {
    // The flag is set in memory before vx.cnf is touched, so it is saved even when a vx.cnf write
    // fails.
    studio_.settings.makeComputerLocallyDiscoverable = true;
    VxCnf cnf(workDir_ + "/vx.cnf");
    // The key is cleared before it is set. The chain stops at the first failed write, leaving
    // later values unwritten.
    bool ok = cnf.ClearKey("service.MUDPs") && cnf.SetValue("service.MUDPs", "4096", false) &&
              cnf.SetValue("vxSessionTTL", "0", false);
    if (!ok) LogErrorLine("vx.cnf could not be written for LAN Discovery.");
    // Saved at once: vx.cnf already says LAN-only, the next start must too.
    return SaveAccount() && ok;
}

bool CAccount::RegisterAccount(const std::string& email, const std::string& password, const std::string& first,
                               const std::string& last, std::string* reason) {
    // The digest is stored in the settings before the request, whatever the request's outcome.
    std::string digest = PasswordDigest(email, password);
    studio_.settings.password = digest;
    std::string text, refusal;
    if (!studio_.GetCloud(JrrPath(LowerAscii(email), digest, first, last), &text)) {
        if (reason) *reason = text;
        return false;
    }
    int64_t s = -1;
    if (!ReadStatus(text, &s, &refusal)) {
        LogErrorLine("The registration reply could not be read.");
        if (reason) *reason = kString126;
        return false;
    }
    // -38 gets its own text, kString130, which is also kept as the studio's last error.
    if (s == kStatusAlreadyRegistered) {
        studio_.lastAccountError = kString130;
        if (reason) *reason = kString130;
        return false;
    }
    if (s != 0) {
        LogNormalLine("The account service refused the registration: " + std::to_string(s) + " " +
                      refusal);
        // An empty refusal text falls back to kString126.
        if (reason) *reason = refusal.empty() ? kString126 : refusal;
        return false;
    }
    studio_.settings.username = email;
    studio_.settings.firstname = FirstCharacters(first, kNameMax);
    studio_.settings.lastname = FirstCharacters(last, kNameMax);
    return true;
}

bool CAccount::ResendConfirmation(const std::string& user) {
    std::string text;
    int64_t s = -1;
    // True only for a readable status of 0.
    return studio_.GetCloud(JrsPath(user), &text) && ReadStatus(text, &s) && s == 0;
}

bool CAccount::GetAuthHandle(std::string* handle) {
    std::string text;
    JrhReply jrh;
    // Asks the local server through Request rather than the account service. An empty handle
    // counts as a failure, so the caller never gets "".
    if (!studio_.Request(JrhPath(), false, 0, "", &text) || !ReadJrh(text, &jrh) || jrh.s != 0 || jrh.r.empty())
        return false;
    *handle = jrh.r;
    return true;
}

bool CAccount::QueryAuthResult(const std::string& handle, std::string* user, std::string* digest) {
    std::string text;
    JrqReply jrq;
    // The outputs are written only on status 0; AuthQueryOutcome then checks that they are
    // non-empty.
    if (!studio_.GetCloud(JrqPath(handle), &text) || !ReadJrq(text, &jrq) || jrq.s != 0) return false;
    *user = jrq.i;
    *digest = jrq.h;
    return true;
}

int CAccount::SignOut(bool serverRunning) {
    // A LAN-only setup has no device binding, so the sign-out succeeds at once with 0.
    if (studio_.settings.makeComputerLocallyDiscoverable) return 0;
    LogNormalLine("Call jud for for dissociating a user from a device.\n");
    // 1 comes only from a failed device release; the log-off result never changes the code.
    if (!ReleaseDevice()) return 1;
    if (serverRunning) LogOff();
    return 0;
}

bool CAccount::ApplySignedOut() {
    VxCnf cnf(workDir_ + "/vx.cnf");
    // Sets a session TTL of 86400 and clears service.MUDPs, reversing SetUpLanOnly's two values.
    // The chain stops at the first failed write.
    bool ok = cnf.SetValue("vxSessionTTL", "86400", false) && cnf.ClearKey("service.MUDPs");
    if (!ok) LogErrorLine("vx.cnf could not be written after the sign-out.");
    auto& s = studio_.settings;
    // The account fields and the cookie are cleared even when vx.cnf could not be written.
    s.makeComputerLocallyDiscoverable = false;
    s.username.clear();
    s.password.clear();
    studio_.signedInThisRun = false;
    studio_.SetCloudCookie("");
    return SaveAccount() && ok;
}

bool CAccount::SaveAccount() {
    // Returns true at once on a successful save; otherwise the path is logged.
    if (SaveSettings(settingsPath_, studio_.settings)) return true;
    LogErrorLine("config.json could not be saved: " + settingsPath_);
    return false;
}

}  // namespace ctl
