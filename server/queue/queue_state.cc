/*
 * Keeps one QueueState and the running job's record; jobs are copied in and out under jobMutex,
 * with fileId cut to 32 characters.
 */
#include "queue_state.h"

#include <mutex>

namespace {

std::mutex jobMutex;
BgJob& job() {
    static BgJob j;
    return j;
}

}  // namespace

QueueState& queueState() {
    static QueueState s;
    return s;
}

BgJob currentBgJob() {
    std::lock_guard<std::mutex> l(jobMutex);
    return job();
}

void setCurrentBgJob(BgJob j) {
    if (j.fileId.size() > 32) j.fileId.resize(32);
    std::lock_guard<std::mutex> l(jobMutex);
    job() = std::move(j);
}
