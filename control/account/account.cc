#include "account.h"

namespace ctl {

CAccount::CAccount(CServerStudio& studio, std::string workDir) : studio_(studio), workDir_(std::move(workDir)) {}

void CAccount::SetWait(std::function<void(int ms)> wait) { wait_ = std::move(wait); }

bool CAccount::GetChallenge(std::string*, std::string*) { return false; }
SignInResult CAccount::SignIn(const std::string&, const std::string&, const StopFlag&) { return {}; }
SignInResult CAccount::SignInWithStatus(std::function<void(const std::string&)>, const std::string&,
                                        const std::string&, const StopFlag&) {
    return {};
}
bool CAccount::BindDevice(const std::string&, const std::string&) { return false; }
bool CAccount::LogOff() { return false; }
bool CAccount::ReleaseDevice() { return false; }
SignInResult CAccount::BindAndSignInAgain(const std::string&, const std::string&, const StopFlag&) { return {}; }
bool CAccount::SetUpLanOnly() { return false; }
bool CAccount::RegisterAccount(const std::string&, const std::string&, const std::string&, const std::string&,
                               std::string*) {
    return false;
}
bool CAccount::ResendConfirmation(const std::string&) { return false; }
bool CAccount::GetAuthHandle(std::string*) { return false; }
bool CAccount::QueryAuthResult(const std::string&, std::string*, std::string*) { return false; }
int CAccount::SignOut(bool) { return 1; }
bool CAccount::ApplySignedOut() { return false; }
bool CAccount::SaveAccount() { return false; }

}  // namespace ctl
