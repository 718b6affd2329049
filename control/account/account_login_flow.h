// The login seam of the controller (ILoginFlow): the sign-in to the account
// service after each server start, with the stored user name and password
// digest, and the set-up wizard, which the window plugs in (SetSetupWizard)
// since this library has no windows.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "account.h"
#include "app_seams.h"

namespace ctl {

// The code the controller takes from a sign-in: 0 signed in; -3 the service
// does not know the user (-22); -2 the password is wrong (-23); -1 anything
// else (no server, no service, an unreadable reply, another refusal).
int SignInThreadCode(const SignInResult& r);

// The modal set-up wizard (main thread): its result, 2 for cancelled. The
// window sets it before the controller starts; unset, RunWizard returns 1
// (finished) at once. `prepare` makes the wizard while the stored account
// is as it was (PrepareWizard).
void SetSetupWizard(std::function<int()> run, std::function<void()> prepare = nullptr);

class AccountLoginFlow : public ILoginFlow {
public:
    explicit AccountLoginFlow(CServerStudio& studio, std::string workDir, std::string settingsPath = "");

    void PrepareWizard() override;
    int RunWizard() override;
    // A refusal for a wrong password or an unknown user clears the stored
    // password digest (and saves config.json): the next start opens the
    // wizard on the sign-in page instead of trying it again. Without a
    // stored account (the wizard skipped) there is nothing to do: 0.
    int SignIn() override;
    // Ends a SignIn waiting for the server (the stop sequence, the exit).
    void StopSignIn() override;

    CAccount& account() { return account_; }

private:
    CServerStudio& studio_;
    CAccount account_;
    std::mutex mutex_;
    StopFlag stop_;  // of the SignIn under way
};

std::unique_ptr<ILoginFlow> MakeLoginSeam(const std::string& workDir);

}  // namespace ctl
