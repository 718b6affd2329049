/*
 * Connects the controller's login seam to CAccount. SignIn reads the stored account from the
 * studio's settings, publishes a fresh stop flag under mutex_ so that StopSignIn can end a waiting
 * sign-in, and maps the result to the controller's code. The wizard callbacks sit in
 * function-local statics guarded by one mutex. PrepareWizard and RunWizard copy them out under the
 * lock and call them outside it, so a callback may call SetSetupWizard without deadlocking.
 */
#include "account_login_flow.h"

#include "logger.h"

namespace ctl {

namespace {

std::mutex& wizardMutex() {
    static std::mutex m;
    return m;
}
std::function<int()>& wizard() {
    static std::function<int()> run;
    return run;
}
std::function<void()>& wizardPrepare() {
    static std::function<void()> prepare;
    return prepare;
}

}  // namespace

// Only -22 and -23 get their own codes; a failed transfer, which has status 0, falls to -1.
int SignInThreadCode(const SignInResult& r) {
    if (r.ok) return 0;
    if (r.status == kStatusInvalidUser) return -3;
    if (r.status == kStatusAuthFailed) return -2;
    return -1;
}

void SetSetupWizard(std::function<int()> run, std::function<void()> prepare) {
    std::lock_guard l(wizardMutex());
    wizard() = std::move(run);
    wizardPrepare() = std::move(prepare);
}

AccountLoginFlow::AccountLoginFlow(CServerStudio& studio, std::string workDir, std::string settingsPath)
    : studio_(studio), account_(studio, std::move(workDir), std::move(settingsPath)) {}

void AccountLoginFlow::PrepareWizard() {
    std::function<void()> prepare;
    {
        std::lock_guard l(wizardMutex());
        prepare = wizardPrepare();
    }
    if (prepare) prepare();
}

int AccountLoginFlow::RunWizard() {
    std::function<int()> run;
    {
        std::lock_guard l(wizardMutex());
        run = wizard();
    }
    // With no wizard set, the result is 1, which stands for finished.
    return run ? run() : 1;
}

int AccountLoginFlow::SignIn() {
    // No account (a wizard that was skipped, headless): nothing to sign in
    // with; a request could only be refused.
    const auto& settings = studio_.settings;
    // LAN-only skips this test, since CAccount::SignIn answers in that mode without any request.
    if (!settings.makeComputerLocallyDiscoverable && (settings.username.empty() || settings.password.empty())) {
        if (CLogger* log = Logger()) log->LogNormal("No account stored: the sign-in is skipped.");
        return 0;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard l(mutex_);
        // Each call replaces the previous flag, so StopSignIn only reaches the sign-in under way.
        stop_ = stop;
    }
    SignInResult r = account_.SignIn(studio_.settings.username, studio_.settings.password, stop);
    int code = SignInThreadCode(r);
    // Only refusals that name the account clear the stored digest; connection failures keep it for
    // the next start.
    if (code == -2 || code == -3) {
        if (CLogger* log = Logger())
            log->LogNormal("The account service refused the stored account: the password is cleared.");
        studio_.settings.password.clear();
        account_.SaveAccount();
    }
    return code;
}

void AccountLoginFlow::StopSignIn() {
    std::lock_guard l(mutex_);
    if (stop_) *stop_ = true;
}

std::unique_ptr<ILoginFlow> MakeLoginSeam(const std::string& workDir) {
    return std::make_unique<AccountLoginFlow>(CServerStudio::Instance(), workDir);
}

}  // namespace ctl
