// The network and power watch as the controller's seams (app_seams.h):
// the network seam runs CNetworkCenter and TestCloudReachable; the power
// seam holds logind's locks and runs the minute check (the clients' idle
// time from the server's status, and the data location on a USB disk).
#pragma once
#include <memory>
#include <string>

#include "app_seams.h"

namespace ctl {

class CLogger;

struct WatchSeamOptions {
    int offlineRestartAfterSeconds = 180;
    std::string workDir;  // the server's working folder (vx.cnf)
    IOwnerDialogs* dialogs = nullptr;  // the reboot question; null: not asked
};

std::unique_ptr<INetworkCenter> MakeNetworkSeam(const WatchSeamOptions& options, IControllerEvents& events,
                                                CLogger* log);
// In control_power (Qt): made on the main thread, whose event loop runs its
// timer and the bus's signals.
std::unique_ptr<IPowerWatch> MakePowerSeam(const WatchSeamOptions& options, IControllerEvents& events, CLogger* log);

}  // namespace ctl
