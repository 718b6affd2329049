#include "update_seam.h"

#include "data_folder.h"
#include "logger.h"
#include "server_studio.h"
#include "update_check.h"
#include "vx_cnf.h"

namespace ctl {

namespace {

class UpdateSeam : public IUpdateCheck {
public:
    UpdateSeam(const UpdateSeamOptions& options, CLogger* log) : options_(options), log_(log) {}

    void Start() override {
        RemoveOldInstallers(DataFolder(), log_);
        if (!AutomaticCheckWanted(CServerStudio::Instance().settings.neverupdate, updateState_, log_)) return;
        CLogger* log = log_;
        checker_.Start(Config(), log, [log](const UpdateInfo& offer) {
            if (log) log->LogNormal("Update...[%s] %s", "CHomeServerControlDlg::OnInformUpdateMessage",
                                    offer.version.c_str());
        });
    }
    void AtSignIn() override {
        if (UpdateRequired(updateState_) && log_) log_->LogNormal("Use select Update...");
    }

private:
    UpdateCheckConfig Config() {
        UpdateCheckConfig c;
        c.base = options_.base.empty() ? DefaultUpdateBase() : options_.base;
        c.dataFolder = DataFolder();
        c.caFile = options_.caFile;
        c.ownVersion = options_.version;
        VxCnf cnf(options_.workDir + "/vx.cnf");
        c.testChannel = UsesTestChannel(cnf);
        return c;
    }

    UpdateSeamOptions options_;
    CLogger* log_;
    int updateState_ = 1;  // from the sign-in reply once the sign-in reads it
    UpdateChecker checker_;
};

}  // namespace

std::unique_ptr<IUpdateCheck> MakeUpdateSeam(const UpdateSeamOptions& options, IControllerEvents&, CLogger* log) {
    return std::make_unique<UpdateSeam>(options, log);
}

}  // namespace ctl
