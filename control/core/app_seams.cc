#include "app_seams.h"

#include "logger.h"
#include "update_seam.h"
#include "watch_seams.h"

namespace ctl {

// The network and power watch and the update check; no wizard in this
// build yet: the controller runs without it.
AppSeams MakeAppSeams(const SeamOptions& options, IControllerEvents& events) {
    AppSeams seams;
    WatchSeamOptions watch{options.offlineRestartAfterSeconds, options.workDir};
    seams.network = MakeNetworkSeam(watch, events, Logger());
    seams.power = MakePowerSeam(watch, events, Logger());
    seams.update = MakeUpdateSeam({options.updateBase, options.caFile, options.version, options.workDir}, events,
                                  Logger());
    return seams;
}

}  // namespace ctl
