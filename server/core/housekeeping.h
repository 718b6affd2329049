// The volume housekeeping task "vol": trims the conversion cache when the
// data folders grow past their limit, and expires shares. It runs at most
// once per txCacheCleanupInt seconds, across restarts (last run kept as "vc").
#pragma once
#include <cstdint>
#include <functional>

struct HousekeepingHooks {
    // Bytes used by every mounted volume's data folder.
    std::function<uint64_t()> totalDataBytes;
    // Runs the cache check on each mounted volume in turn while the total
    // (updated in place) exceeds the limit.
    std::function<void(uint64_t limit, uint64_t* total)> trimVolumes;
    // Deletes the shares whose lifetime ended before `now`.
    std::function<void(uint32_t now)> expireShares;
};

// Installed by the modules that own volumes, the cache and shares.
void setHousekeepingHooks(HousekeepingHooks hooks);

// One pass at time `now`; returns the seconds to sleep before the next.
uint32_t housekeepingPass(uint32_t now);
// Starts the task as job "vol".
void startHousekeeping();
