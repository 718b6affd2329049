/*
 * Runs the "vol" housekeeping on a job thread through hooks installed by other modules. A pass
 * copies the hooks under the mutex and calls them outside it, so they may be replaced while a pass
 * runs. Each pass stores its time as "vc", so the interval also holds across restarts.
 */
#include "housekeeping.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "app_config.h"
#include "cfg.h"
#include "jobs.h"
#include "log.h"

namespace {
std::mutex hooksMutex;
HousekeepingHooks hooks;

uint32_t nowSeconds() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}
}  // namespace

void setHousekeepingHooks(HousekeepingHooks h) {
    std::lock_guard<std::mutex> l(hooksMutex);
    hooks = std::move(h);
}

uint32_t housekeepingPass(uint32_t now) {
    uint32_t interval = appCfg().txCacheCleanupInt->u32();
    uint32_t last = getVXCfgUInt32("vc", 0);
    // The sum is done in 64 bits so it cannot wrap. Example: last=1000, interval=600, now=1300
    // gives 300 seconds still to wait, and the pass does nothing.
    if (uint64_t(last) + interval > now) return static_cast<uint32_t>(uint64_t(last) + interval - now);
    HousekeepingHooks h;
    {
        std::lock_guard<std::mutex> l(hooksMutex);
        h = hooks;
    }
    // The limit is counted in units of 1,024,000 bytes: a setting of 5 gives 5,120,000.
    uint64_t limit = uint64_t(appCfg().txCacheMax->u32()) * 1024000ull;
    uint64_t total = h.totalDataBytes ? h.totalDataBytes() : 0;
    plog(2, "vol,pass,%Lu,%Lu", total, limit);
    if (total > limit && h.trimVolumes) h.trimVolumes(limit, &total);
    if (appCfg().shareTTL->u32() != 0 && h.expireShares) h.expireShares(now);
    setVXCfgUInt32("vc", now);
    return interval;
}

void startHousekeeping() {
    pDispatchJob(
        [] {
            while (true) {
                uint32_t wait = housekeepingPass(nowSeconds());
                // A zero wait becomes 1 s, so an interval of 0 cannot spin the thread.
                std::this_thread::sleep_for(std::chrono::seconds(wait ? wait : 1));
            }
        },
        "vol");
}
