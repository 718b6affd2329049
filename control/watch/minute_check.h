// The minute check: each tick, while the server runs, its status tells how
// long its clients have been idle; recent activity keeps the computer awake
// until a tick finds them idle for 10 minutes or more. The same tick notices
// a data location on a USB disk that has gone.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace ctl {

class CLogger;
class VxCnf;

// Keeping awake: held from a tick that found the clients active (idle below
// 10) until a tick finds them idle (10 or more) or the server stopped. A
// tick whose status request failed changes nothing.
class KeepAwakeRule {
public:
    enum class Change { kNone, kHold, kRelease };
    static constexpr uint32_t kIdleLimit = 10;

    Change Tick(bool running, bool statusOk, uint32_t idle);
    bool holding() const { return holding_; }

private:
    bool holding_ = false;
};

// The data location, when it lies on a USB disk: remembered with the file
// system that holds it when the server starts; gone when the folder cannot
// be reached any more or another file system holds its path (the disk was
// unmounted and the mount point left behind).
class UsbLocationWatch {
public:
    // A location on another kind of disk, or "", is not watched.
    void Remember(const std::string& location, const std::string& sysRoot = "/sys");
    bool Gone() const;
    const std::string& location() const { return location_; }

private:
    std::string location_;
    dev_t device_ = 0;
};

// What the tick does when the location has gone: logs "The USB StoragePath
// has been removed." and clears BrenlaDataDIR, so the server starts again on
// the default location. The caller restarts the service (and tells the
// owner). False when vx.cnf could not be written.
bool ForgetRemovedUsbLocation(VxCnf& cnf, CLogger* log);

}  // namespace ctl
