// The update check as the controller's seam (app_seams.h): at start the old
// installers go and, unless `neverupdate` is set or the update state says
// otherwise, one check runs on its thread; an offer is logged for the
// owner (the window's offer dialog takes it from there). A required update
// is named at sign-in.
#pragma once
#include <memory>
#include <string>

#include "app_seams.h"

namespace ctl {

class CLogger;

struct UpdateSeamOptions {
    std::string base;     // the download host ("" the build's)
    std::string caFile;   // trusted besides the system's
    std::string version;  // ours
    std::string workDir;  // the server's working folder (vx.cnf: the channel)
};

std::unique_ptr<IUpdateCheck> MakeUpdateSeam(const UpdateSeamOptions& options, IControllerEvents& events,
                                             CLogger* log);

}  // namespace ctl
