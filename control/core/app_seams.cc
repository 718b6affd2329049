#include "app_seams.h"

#include "account_login_flow.h"
#include "logger.h"
#include "update_seam.h"
#include "watch_seams.h"

namespace ctl {

// The network and power watch, the update check and the sign-in (the set-up
// wizard comes from the window through SetSetupWizard).
AppSeams MakeAppSeams(const SeamOptions& options, IControllerEvents& events) {
    AppSeams seams;
    WatchSeamOptions watch{options.offlineRestartAfterSeconds, options.workDir};
    watch.dialogs = options.dialogs;
    seams.network = MakeNetworkSeam(watch, events, Logger());
    seams.power = MakePowerSeam(watch, events, Logger());
    UpdateSeamOptions update;
    update.base = options.updateBase;
    update.caFile = options.caFile;
    update.version = options.version;
    update.workDir = options.workDir;
    update.dialogs = options.dialogs;
    seams.update = MakeUpdateSeam(update, events, Logger());
    seams.login = MakeLoginSeam(options.workDir);
    return seams;
}

}  // namespace ctl
