/*
 * Runs the single indexing thread and its wake-up signal. startIndexingJob dispatches
 * doAnyIndexing once, and requestReIndex adds a path to vxReIndexMounts under vxMountMutex before
 * waking it. The loop drains vxIndexMounts before any re-index request and sleeps on wakeCv when
 * both queues are empty.
 */
#include "index_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "index_walk.h"
#include "jobs.h"
#include "log.h"

namespace {

std::mutex wakeMutex;
std::condition_variable wakeCv;
bool woken = false;
std::atomic<bool> started{false};

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

void wakeIndexingJob() {
    {
        std::lock_guard<std::mutex> l(wakeMutex);
        woken = true;
    }
    wakeCv.notify_one();
}

void startIndexingJob() {
    // exchange returns the old value, so only the first caller sees false and dispatches the loop.
    if (started.exchange(true)) return;
    pDispatchJob(doAnyIndexing, "doAnyIndexing");
}

bool requestReIndex(VXMountRef mt, const std::string& path) {
    {
        Lock l(vxMountMutex);
        if (mt->shutdown) return false;
        // A request that arrives while the volume is walked is kept and run
        // afterwards, so the folder watcher's changes are never lost; one
        // entry a path, however often it is asked for.
        auto it = vxReIndexMounts.find(path);
        // The queue keeps the reference that mt gives up; when the path is already queued, mt
        // keeps its reference and drops it on return.
        if (it == vxReIndexMounts.end()) vxReIndexMounts.emplace(path, mt.release());
    }
    wakeIndexingJob();
    return true;
}

void doAnyIndexing() {
    for (;;) {
        VXMountRef mt;
        std::string path;
        bool reindex = false;
        {
            Lock l(vxMountMutex);
            if (!vxIndexMounts.empty()) {
                mt = VXMountRef(vxIndexMounts.begin()->second);  // adopts the queue's reference
                vxIndexMounts.erase(vxIndexMounts.begin());
            } else if (!vxReIndexMounts.empty()) {
                auto it = vxReIndexMounts.begin();
                path = it->first;
                mt = VXMountRef(it->second);
                vxReIndexMounts.erase(it);
                reindex = true;
            }
        }
        if (mt) {
            if (reindex)
                doMyReIndexing2(mt.get(), path);
            else
                doMyIndexing(mt.get());
            continue;
        }
        std::unique_lock<std::mutex> l(wakeMutex);
        // The predicate returns at once if a wake came before this wait; the one-second limit also
        // catches entries queued without a wake.
        wakeCv.wait_for(l, std::chrono::seconds(1), [] { return woken; });
        woken = false;
    }
}
