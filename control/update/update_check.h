// The update check: the description is fetched from the download host
// (HTTPS, certificates checked) into the data folder, read and checked, and
// compared with this program's version. The automatic check runs on a
// thread of its own and tells the controller of an offer through a
// callback; the updater program `upgrade` then fetches and installs it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "update_info.h"

namespace ctl {

class CLogger;
class VxCnf;

struct UpdateCheckConfig {
    std::string base;        // the download host, "https://host[:port]"; the build's BRENLA_UPDATE_BASE by default
    std::string dataFolder;  // where update.json is written
    std::string caFile;      // trusted besides the system's store ("" none)
    std::string ownVersion;  // four numbers
    bool testChannel = false;
};

// The download host the build was configured with.
std::string DefaultUpdateBase();

// The test channel is used when vx.cnf has a line "#show 1", "#show 2" or
// "#show 3".
bool UsesTestChannel(VxCnf& cnf);

// "<base>/pcapp/update.json?skq=<n>" (release) or "/pcbjtest/..." (test);
// skq only keeps caches from answering.
std::string UpdateUrl(const std::string& base, bool testChannel, uint64_t skq);

// CheckForUpdate: true when an update is offered (*offer filled). The test
// channel offers whatever valid description it has; the release channel only
// a higher version than ours. A failed download, a description that is not
// JSON or fails the checks: no offer, logged.
bool CheckForUpdate(const UpdateCheckConfig& config, CLogger* log, UpdateInfo* offer);

// Update state of this computer (from the sign-in reply's device entry, 1 by
// default): 1 lets the automatic check run; 2 or more means an update is
// required, offered at sign-in even with `neverupdate` set.
bool AutomaticCheckWanted(bool neverUpdate, int updateState, CLogger* log);
inline bool UpdateRequired(int updateState) { return updateState >= 2; }

// CheckUpdateProc on a thread: runs CheckForUpdate and, on an offer, logs it
// and calls onOffer, else onNoOffer when given (neither may block: they hand
// the result to the main thread). The destructor waits for the thread;
// Stop() keeps a check in progress from calling either.
class UpdateChecker {
public:
    UpdateChecker() = default;
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    void Start(UpdateCheckConfig config, CLogger* log, std::function<void(const UpdateInfo&)> onOffer,
               std::function<void()> onNoOffer = nullptr);
    void Stop();

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// `Brenla --check-update`: one check, "offer <version>" (0) or "no offer"
// (1) on standard output.
int CheckUpdateCommand(const UpdateCheckConfig& config, CLogger* log);

// Deletes the installers an update left in `folder`: files whose names begin
// with "Brenla" and end with "_installer.deb". Returns how many went.
int RemoveOldInstallers(const std::string& folder, CLogger* log);

}  // namespace ctl
