// The account operations of the control application: the sign-in to the
// account service (challenge, credential, device binding), log-off and
// device release, the LAN-only set-up, registration, the confirmation
// e-mail, the social sign-in's handle and result, and the sign-out.
//
// The account state lives in CServerStudio (settings.username/password/
// firstname/lastname/makeComputerLocallyDiscoverable; signedInThisRun is the
// online flag, lastSignInError the last sign-in status; updateState,
// deviceM, deviceN and lastAccountError). CAccount works on it and on the
// working folder's vx.cnf and config.json.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server_studio.h"

namespace ctl {

inline constexpr const char* kString104 = "SignIn failed: Incorrect password or Email.";
inline constexpr const char* kString105 = "Your entered passwords do not match.";
inline constexpr const char* kString106 = "Invalid email address";
inline constexpr const char* kString107 = "Next";
inline constexpr const char* kString108 = "Finish";
inline constexpr const char* kString116 = "Verify password...";
inline constexpr const char* kString119 =
    "Brenla service for this computer will be restarted. Do you want to continue?";
inline constexpr const char* kString126 = kCannotConnect;  // server_studio.h
inline constexpr const char* kString128 = "Signing in...";
inline constexpr const char* kString129 = "Registering...";
inline constexpr const char* kString130 = "This user is already registered. Please sign up with a different name.";
inline constexpr const char* kString134 = "Your email has not been confirmed";
inline constexpr const char* kString142 = "Password needs to be 6 characters or longer.";
inline constexpr const char* kString151 = "Server unreachable. Failed to Sign out.";
inline constexpr const char* kString20053 = "Confirmation email has been resent to your email address.";
inline constexpr const char* kString20054 = "Resent confirmation email failed.";
inline constexpr const char* kUnactivated = "Unactivated user";

// Cooperative stop of a worker: set by whoever ends the thread slot; every
// wait (the 1000 ms between jstat tries, between /jrq queries) checks it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct SignInResult {
    bool ok = false;
    std::string reason;  // when !ok
    bool deviceListed = false;
    int status = 0;      // "s" of this attempt's refusal; 0 when none came (success or no reply)
};

// Statuses of the account service the account layer tells apart.
inline constexpr int kStatusInvalidUser = -22;
inline constexpr int kStatusAuthFailed = -23;
inline constexpr int kStatusAlreadyRegistered = -38;
inline constexpr int kStatusUnactivated = -41;

// The first `count` characters of a UTF-8 text (never half a character).
std::string FirstCharacters(const std::string& text, size_t count);

class CAccount {
public:
    static constexpr int kJstatTries = 60;
    static constexpr int kRetryMs = 1000;
    static constexpr size_t kNameMax = 63;  // characters of a first or last name

    // vx.cnf in workDir; config.json at settingsPath (default: the data folder's).
    explicit CAccount(CServerStudio& studio, std::string workDir /* vx.cnf, config.json */,
                      std::string settingsPath = "");
    // Test seam: how the 1000 ms waits are done (default: sleep, stopped early by *stop).
    void SetWait(std::function<void(int ms)> wait);

    bool GetChallenge(std::string* challenge, std::string* reason);
    SignInResult SignIn(const std::string& user, const std::string& digest, const StopFlag& stop);
    // status(text) shows strings 128/129/116 in the page's status line (any thread; the UI posts it).
    SignInResult SignInWithStatus(std::function<void(const std::string&)> status, const std::string& user,
                                  const std::string& digest, const StopFlag& stop);
    bool BindDevice(const std::string& deviceId, const std::string& token);
    bool LogOff();         // 0x40005 /jlo
    bool ReleaseDevice();  // 0x40006 /jud?d=
    // A successful sign-in with the device not listed: bind, log off, SignIn again (its result).
    SignInResult BindAndSignInAgain(const std::string& user, const std::string& digest, const StopFlag& stop);
    // Choice 2 of page 0: LAN-only flag, service.MUDPs 4096, vxSessionTTL 0.
    bool SetUpLanOnly();
    bool RegisterAccount(const std::string& email, const std::string& password, const std::string& first,
                         const std::string& last, std::string* reason);
    bool ResendConfirmation(const std::string& user);
    bool GetAuthHandle(std::string* handle);
    bool QueryAuthResult(const std::string& handle, std::string* user, std::string* digest);
    // SignOutProc's work: 0 or 1. serverRunning: the controller's running flag.
    int SignOut(bool serverRunning);
    // WM_USER+22 with 0: vx.cnf and config.json as after a sign-out, watches dropped by the caller.
    bool ApplySignedOut();
    // config.json written from the studio's settings (owner-only).
    bool SaveAccount();

private:
    // Up to kJstatTries status requests until the local server is online.
    bool WaitUntilOnline(const StopFlag& stop);
    void Pause(int ms, const StopFlag& stop);
    // /ja with the challenge and the reply rules; `wizard`: -23 reads as
    // string 104 and the last status and error text stay as they are.
    SignInResult Authenticate(const std::string& user, const std::string& digest, const std::string& challenge,
                              bool wizard);

    CServerStudio& studio_;
    std::string workDir_, settingsPath_;
    std::function<void(int ms)> wait_;
};

}  // namespace ctl
