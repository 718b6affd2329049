// The update check as the controller's seam (app_seams.h):
//  - at start the old installers go and, unless `neverupdate` is set or the
//    update state says otherwise, one check runs on its thread;
//  - an offer is put to the owner (IOwnerDialogs::OfferUpdate): now stops
//    the program and hands over to `upgrade`, never sets `neverupdate`;
//  - after a sign-in whose update state asks for a required update, the
//    owner is asked to install it or end the program.
// Headless there is no one to ask: an offer and a required update are
// logged and the program runs on.
#pragma once
#include <memory>
#include <string>

#include "app_seams.h"

namespace ctl {

class CLogger;

struct UpdateSeamOptions {
    std::string base;     // the download host ("" the build's)
    std::string caFile;   // trusted besides the system's (handed to upgrade too)
    std::string version;  // ours
    std::string workDir;  // the server's working folder (vx.cnf: the channel)
    IOwnerDialogs* dialogs = nullptr;
    std::string upgrade;  // the updater; "" the one beside this program
};

std::unique_ptr<IUpdateCheck> MakeUpdateSeam(const UpdateSeamOptions& options, IControllerEvents& events,
                                             CLogger* log);

}  // namespace ctl
