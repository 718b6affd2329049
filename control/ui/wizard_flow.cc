/*
 * Builds the set-up wizard's context from the controller and the account, then runs it modally;
 * Run builds it first when Prepare was not called and destroys it after each run, so a later Run
 * starts a fresh wizard.
 */
#include "wizard_flow.h"

#include "controller.h"
#include "folder_page.h"
#include "process.h"
#include "setup_wizard.h"

namespace ctl {

CWizardFlow::CWizardFlow(CController& controller, std::string workDir)
    : controller_(controller), workDir_(std::move(workDir)) {
    account_ = std::make_unique<CAccount>(CServerStudio::Instance(), workDir_);
}

CWizardFlow::~CWizardFlow() = default;

void CWizardFlow::Prepare() {
    WizardContext c;
    c.account = account_.get();
    c.studio = &CServerStudio::Instance();
    c.program = os::programDir() + "/Brenla";
    c.restartServer = [this](std::function<void(bool)> done) { controller_.RestartServerNow(std::move(done)); };
    // Without a folder list the context gets no folder-page maker.
    if (IFolderList* folders = controller_.folders())
        c.makeFolderPage = [folders](QWidget* parent) -> QWidget* { return new CFolderPage(*folders, true, parent); };
    wizard_ = std::make_unique<CSetupInti>(std::move(c));
}

int CWizardFlow::Run() {
    if (!wizard_) Prepare();
    int result = wizard_->exec();
    wizard_.reset();
    return result;
}

}  // namespace ctl
