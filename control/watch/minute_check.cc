/*
 * Implements the minute tick's keep-awake rule, the watch on a data location on a USB disk, and
 * what follows its removal; the watch and the rule only keep state between ticks, while
 * ForgetRemovedUsbLocation logs the removal and clears BrenlaDataDIR in vx.cnf.
 */
#include "minute_check.h"

#include <sys/stat.h>

#include "disk.h"
#include "logger.h"
#include "vx_cnf.h"

namespace ctl {

// Starting from the current hold, a failed status keeps it: holding, running, idle 3 gives kNone;
// then idle 12 gives kRelease; a stopped server always ends with no hold.
KeepAwakeRule::Change KeepAwakeRule::Tick(bool running, bool statusOk, uint32_t idle) {
    bool want = holding_;
    if (!running) want = false;
    else if (statusOk) want = idle < kIdleLimit;
    if (want == holding_) return Change::kNone;
    holding_ = want;
    return want ? Change::kHold : Change::kRelease;
}

void UsbLocationWatch::Remember(const std::string& location, const std::string& sysRoot) {
    location_.clear();
    device_ = 0;
    struct stat st {};
    // Any failure leaves location_ empty, so Gone() stays false and nothing is watched.
    if (location.empty() || ::stat(location.c_str(), &st) != 0 || !os::isOnUsbDisk(location, sysRoot)) return;
    location_ = location;
    device_ = st.st_dev;
}

bool UsbLocationWatch::Gone() const {
    if (location_.empty()) return false;
    struct stat st {};
    // A different st_dev means another file system now answers for the same path.
    return ::stat(location_.c_str(), &st) != 0 || st.st_dev != device_;
}

bool ForgetRemovedUsbLocation(VxCnf& cnf, CLogger* log) {
    if (log) {
        log->LogError("The USB StoragePath has been removed.");
        log->LogNormal("BrenlaDataDIR :__________ DefaultStoragePath.");
    }
    return cnf.ClearKey("BrenlaDataDIR");
}

}  // namespace ctl
