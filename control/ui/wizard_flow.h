// The set-up wizard as the program runs it (ILoginFlow's PrepareWizard and
// RunWizard): made when the wizard is due, while the stored account is as
// it was (a user name without a digest opens it on the sign-in page), and
// run modally later, with the controller restarting the server for the
// LAN-only choice.
#pragma once
#include <memory>
#include <string>

#include "account.h"

namespace ctl {

class CController;
class CSetupInti;

class CWizardFlow {
public:
    // `workDir`: the server's working folder (vx.cnf).
    CWizardFlow(CController& controller, std::string workDir);
    ~CWizardFlow();

    void Prepare();
    // The wizard's result: 1 finished, 2 cancelled ("Skip tour").
    int Run();

private:
    CController& controller_;
    std::string workDir_;
    std::unique_ptr<CAccount> account_;
    std::unique_ptr<CSetupInti> wizard_;
};

}  // namespace ctl
