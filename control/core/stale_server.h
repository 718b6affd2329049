// Ending a server left running from an earlier run of the control
// application (one that was killed, or that crashed): only this user's
// processes whose program file is the server's and whose working folder is
// the one this application runs its server in. A server of another data
// folder (another instance of the application, a test) is not ours.
#pragma once
#include <chrono>
#include <string>

namespace ctl {

class CLogger;

// SIGTERM to each, up to `grace` for them to end, then SIGKILL. True when
// none is left (also for an empty path); false when one could not be ended.
bool KillStaleServer(const std::string& program, const std::string& workDir, CLogger* log,
                     std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace ctl
