#include "update_seam.h"

#include "data_folder.h"
#include "logger.h"
#include "process.h"
#include "server_studio.h"
#include "settings.h"
#include "update_check.h"
#include "vx_cnf.h"

namespace ctl {

namespace {

// Lives on the main thread; the checkers' threads come back to it through
// RunOnMainThread. The controller ends the seams only after its event loop,
// so a post never finds the seam gone.
class UpdateSeam : public IUpdateCheck {
public:
    UpdateSeam(const UpdateSeamOptions& options, IControllerEvents& events, CLogger* log)
        : options_(options), events_(events), log_(log) {
        if (options_.upgrade.empty()) options_.upgrade = os::programDir() + "/upgrade";
    }

    void Start() override {
        RemoveOldInstallers(DataFolder(), log_);
        auto& studio = CServerStudio::Instance();
        if (!AutomaticCheckWanted(studio.settings.neverupdate, studio.updateState, log_)) return;
        checker_.Start(Config(), log_, [this](const UpdateInfo& offer) {
            events_.RunOnMainThread([this, offer] { OnOffer(offer); });
        });
    }

    void AtSignIn() override {
        if (!UpdateRequired(CServerStudio::Instance().updateState)) return;
        // Asked once the controller is done with the sign-in's result.
        events_.RunOnMainThread([this] { AskRequired(); });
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

    void log(bool error, const char* fmt, const std::string& arg = "") {
        if (!log_) return;
        if (error) log_->LogError(fmt, arg.c_str());
        else log_->LogNormal(fmt, arg.c_str());
    }

    // OnInformUpdateMessage with 0: the offer dialog.
    void OnOffer(const UpdateInfo& offer) {
        if (log_) log_->LogNormal("Update...[%s] %s", "CHomeServerControlDlg::OnInformUpdateMessage",
                                  offer.version.c_str());
        checker_.Stop();
        offer_ = offer;
        haveOffer_ = true;
        if (!options_.dialogs) {
            log(false, "Headless: the update to %s is not offered, there is no one to ask.", offer.version);
            return;
        }
        if (asking_) return;  // the required update's question is open: it covers this one
        asking_ = true;
        IOwnerDialogs::UpdateChoice choice = options_.dialogs->OfferUpdate(offer.version);
        asking_ = false;
        if (choice == IOwnerDialogs::kUpdateNow) {
            Install();  // OnInformUpdateMessage with 1
        } else if (choice == IOwnerDialogs::kUpdateNever) {
            Never();  // OnInformUpdateMessage with 2
        } else {
            log(false, "The update to %s was put off.", offer.version);
        }
        if (requiredPending_ && !installing_) AskRequired();
    }

    void AskRequired() {
        if (installing_) return;
        if (asking_) {  // after the offer's dialog
            requiredPending_ = true;
            return;
        }
        requiredPending_ = false;
        if (!options_.dialogs) {
            log(true, "An update is required for this computer; headless, there is no one to ask: Brenla runs on.");
            return;
        }
        asking_ = true;
        bool yes = options_.dialogs->AskRequiredUpdate();
        asking_ = false;
        if (!yes) {
            log(false, "The required update was declined: Brenla ends.");
            events_.PostQuit();
            return;
        }
        log(false, "Use select Update...");
        Install();
    }

    // Stop, let go of the lock, then the updater installs what update.json
    // describes. Without an offer in hand (neverupdate kept the check from
    // running, or it is still on its way) one is looked for first; when
    // there is none nothing is installed: an updater without a description
    // would only start Brenla again, which would ask again.
    void Install() {
        if (installing_) return;
        installing_ = true;
        if (haveOffer_) {
            std::vector<std::string> run{options_.upgrade};
            if (!options_.caFile.empty()) run.insert(run.end(), {"--ca-file", options_.caFile});
            log(false, "Installing the update to %s: Brenla stops and upgrade takes over.", offer_.version);
            events_.PostQuit(run);
            return;
        }
        log(false, "Looking for the update to install.");
        installCheck_.Start(
            Config(), log_,
            [this](const UpdateInfo& offer) {
                events_.RunOnMainThread([this, offer] {
                    offer_ = offer;
                    haveOffer_ = true;
                    installing_ = false;
                    Install();
                });
            },
            [this] {
                events_.RunOnMainThread([this] {
                    installing_ = false;
                    log(true, "No update to install was found: Brenla runs on as it is.");
                });
            });
    }

    void Never() {
        auto& settings = CServerStudio::Instance().settings;
        settings.neverupdate = true;
        if (SaveSettings(SettingsPath(), settings)) log(false, "Don't show update again.\n");
        else log(true, "config.json could not be written: neverupdate holds for this run only.");
    }

    UpdateSeamOptions options_;
    IControllerEvents& events_;
    CLogger* log_;
    UpdateInfo offer_;
    bool haveOffer_ = false;
    bool asking_ = false;           // a dialog of ours is open
    bool requiredPending_ = false;  // the required update's question waits for it
    bool installing_ = false;
    UpdateChecker checker_;         // the automatic check
    UpdateChecker installCheck_;    // the look-up before a required installation
};

}  // namespace

std::unique_ptr<IUpdateCheck> MakeUpdateSeam(const UpdateSeamOptions& options, IControllerEvents& events,
                                             CLogger* log) {
    return std::make_unique<UpdateSeam>(options, events, log);
}

}  // namespace ctl
