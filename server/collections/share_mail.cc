/*
 * Runs one background task that mails share invitations. takeRow claims the next unmailed row from
 * the store, skipping rows whose retry is not yet due, and mailShare sends it; the row is then
 * either marked mailed or released and given a due time. The Job's wake count, stop and running
 * flags and retry map are shared between the task and its callers under the Job's own mutex.
 * startShareMail seeds the wake count with the rows already waiting, wakeShareMail adds one, and
 * stopShareMail sets stop and waits for the task to clear running.
 */
#include "share_mail.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "cfg.h"
#include "http.h"
#include "jobs.h"
#include "log.h"
#include "mail.h"
#include "received_shares.h"
#include "received_store.h"
#include "sql.h"

namespace {

using Clock = std::chrono::steady_clock;

// vxTesting bit: mail only recipients with an al row of kind 'm'.
constexpr uint32_t kTestingAllowedOnly = 0x20000;

// attempts feeds shareMailRetryDelay, and due is the earliest time the row may be claimed again.
struct Retry {
    uint32_t attempts = 0;
    Clock::time_point due;
};

struct Job {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned pending = 0;
    bool stop = false;
    bool running = false;
    // Rows that failed for now: not picked again before their time.
    std::map<int64_t, Retry> retries;
};

// Allocated on first use and never deleted.
Job& job() {
    static auto* j = new Job();
    return *j;
}

// The first row with q=0 that is not waiting for a retry, claimed; false
// when none.
bool takeRow(int64_t* row, ShareInvitation* s, bool* send) {
    // now is read once, so a retry that falls due during the claim waits for the next pass.
    auto now = Clock::now();
    UnmailedShare u;
    bool found = receivedShareStore()->claimUnmailed(
        [&](int64_t i) {
            auto& j = job();
            std::lock_guard<std::mutex> jl(j.mutex);
            auto it = j.retries.find(i);
            return it != j.retries.end() && it->second.due > now;
        },
        &u);
    if (!found) return false;
    *row = u.id;
    s->recipient = u.recipient;
    s->name = u.name;
    s->device = u.device;
    s->shareId = u.shareId;
    s->token = u.token;
    s->message = u.message;
    s->sharer = u.sharer;
    splitNick(u.nick, &s->first, &s->last);
    *send = true;
    // With the testing bit set, send is true only for recipients that have an al row of kind 'm'.
    // The row is still claimed and handed to mailShare either way.
    if (pcfgNumber("vxTesting", 0) & kTestingAllowedOnly) {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        int64_t n = 0;
        VXSQL al;
        if (vxBeginSQLArgs(&al, vxDB, "select count(*) from al where t=?1 and j='m';", {s->recipient}) == 0 &&
            vxStepSQL(&al) == 1)
            n = al.i64(0);
        *send = n > 0;
    }
    return true;
}

void shareMailTask() {
    auto& j = job();
    for (;;) {
        {
            std::unique_lock<std::mutex> l(j.mutex);
            // A pending retry wakes the task by itself when it falls due.
            auto next = Clock::time_point::max();
            for (const auto& r : j.retries) next = std::min(next, r.second.due);
            auto ready = [&] { return j.pending > 0 || j.stop; };
            // With no retry waiting, the task sleeps until woken; otherwise it also wakes at the
            // earliest due time, even with pending still 0.
            if (next == Clock::time_point::max()) j.cv.wait(l, ready);
            else j.cv.wait_until(l, next, ready);
            if (j.stop) break;
            // Each pass uses one wake but takes every row it can claim, so extra wakes only cause
            // empty passes.
            if (j.pending > 0) --j.pending;
        }
        int64_t row = 0;
        ShareInvitation s;
        bool send = false;
        while (takeRow(&row, &s, &send)) {
            int rc = mailShare(send, s);
            // Releasing the row sets its claim back, and the retry map keeps it from being taken
            // again until due. With base 60, attempts 1, 2 and 3 wait 60, 120 and 240 seconds.
            if (rc == kMailTryLater) {
                receivedShareStore()->released(row);
                std::lock_guard<std::mutex> l(j.mutex);
                Retry& r = j.retries[row];
                ++r.attempts;
                r.due = Clock::now() + std::chrono::seconds(
                                           shareMailRetryDelay(r.attempts, pcfgNumber("mailRetrySeconds", 60)));
                continue;
            }
            // Every other result marks the row mailed; a failed mark is only logged.
            if (!receivedShareStore()->mailed(row)) plog(1, "e,mail,mark,%lld", static_cast<long long>(row));
            std::lock_guard<std::mutex> l(j.mutex);
            j.retries.erase(row);
            if (j.stop) break;
        }
        // A retry that fell due but was not taken lost its row (deleted).
        std::lock_guard<std::mutex> l(j.mutex);
        auto now = Clock::now();
        std::erase_if(j.retries, [&](const auto& r) { return r.second.due <= now; });
    }
    std::lock_guard<std::mutex> l(j.mutex);
    j.running = false;
    j.cv.notify_all();
}

void stopShareMail() {
    auto& j = job();
    std::unique_lock<std::mutex> l(j.mutex);
    j.stop = true;
    j.cv.notify_all();
    // A mail on its way ends at its 30-second limit at the latest.
    j.cv.wait_for(l, std::chrono::seconds(35), [&] { return !j.running; });
}

}  // namespace

// base 0 counts as 1, and doubling stops once d reaches 3600, so a large attempt count cannot
// overflow. With base 60 and attempt 7, d reaches 3840 and 3600 is returned; attempts 0 and 1 both
// give the base.
uint32_t shareMailRetryDelay(uint32_t attempt, uint32_t base) {
    if (base == 0) base = 1;
    uint64_t d = base;
    for (uint32_t k = 1; k < attempt && d < 3600; ++k) d *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(d, 3600));
}

void wakeShareMail() {
    auto& j = job();
    std::lock_guard<std::mutex> l(j.mutex);
    ++j.pending;
    j.cv.notify_all();
}

void startShareMail() {
    // pending starts at the count of waiting rows. If the dispatch fails, running is cleared and
    // no clean-up is registered.
    int64_t waiting = receivedShareStore()->unmailed();
    auto& j = job();
    {
        std::lock_guard<std::mutex> l(j.mutex);
        j.stop = false;
        j.pending = static_cast<unsigned>(waiting);
        j.running = true;
        j.retries.clear();
    }
    if (!pDispatchJob(shareMailTask, "vxShareMail")) {
        std::lock_guard<std::mutex> l(j.mutex);
        j.running = false;
        plog(1, "e,mail,job");
        return;
    }
    vxRegAppCleanup(stopShareMail);
}
