#include "queue_thread.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bg_jobs.h"
#include "cfg.h"
#include "convert.h"
#include "ffmpeg_control.h"
#include "item_id.h"
#include "item_record.h"
#include "jobs.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "probe_store.h"
#include "queue_rules.h"
#include "queue_state.h"
#include "sql.h"

namespace {

struct ThreadControl {
    std::mutex mutex;  // before vxDBMutex, never after
    std::condition_variable cv;
    bool running = false;
    bool stopping = false;         // the server ends: no new thread
    bool restartPending = false;   // priority rows kept from the last run
    bool walkEnded = false;        // a walk ended since the start
    std::shared_ptr<PAssignedThread> doFFMPEGQueueThread;
    std::set<std::string> swept;   // data folders cleared of leftovers
};

ThreadControl& control() {
    static ThreadControl c;
    return c;
}

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

struct QueueRow {
    int64_t s = 0;
    std::string t;
    uint32_t j = 0, d = 0;
    char q = kAnyVariant;
    bool audio = false, priority = false;
};

// The newest priority request, else the oldest normal row. REQUIRES the
// control lock (the last look before an exit is made under it).
bool pickRow(QueueRow* r) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "select s,t,j,q,d from px order by s desc limit 1;") == 0 && vxStepSQL(&q) == 1) {
        *r = QueueRow{};
        r->s = q.i64(0);
        r->t = q.text(1);
        r->j = q.u32(2);
        r->q = q.text(3)[0] ? q.text(3)[0] : kAnyVariant;
        r->d = q.u32(4);
        r->priority = true;
        return true;
    }
    VXSQL n;
    if (vxBeginSQL(&n, vxDB, "select s,t,a,j,d from tx order by s limit 1;") == 0 && vxStepSQL(&n) == 1) {
        *r = QueueRow{};
        r->s = n.i64(0);
        r->t = n.text(1);
        r->audio = n.i32(2) != 0;
        r->j = n.u32(3);
        r->d = n.u32(4);
        return true;
    }
    return false;
}

enum class Outcome { Dropped, NothingToDo, Made, Failed, Stopped };

Outcome fromConversion(int rc) {
    return rc == kConvertMade ? Outcome::Made : rc == kConvertStopped ? Outcome::Stopped : Outcome::Failed;
}

// Leftovers of a server killed mid-job go before the first job on a folder.
void sweepOnce(const std::string& outPath) {
    {
        std::lock_guard<std::mutex> l(control().mutex);
        if (!control().swept.insert(outPath).second) return;
    }
    sweepConversionLeftovers(outPath);
}

// Runs the job of one row. *rowJ gets the item's flags after it, *ran whether
// a conversion ran (its time counts in the statistics).
Outcome runRow(const QueueRow& r, uint32_t* rowJ, bool* ran) {
    int64_t row = 0;
    const uint32_t vol = fileId2vi(r.t, &row);
    tlog("processing %s 0x%x: v=%u i=%Ld q=%c d=%d\n", r.t.c_str(), r.j, vol, row, r.q, static_cast<int>(r.d));
    if (!vol || row <= 0) return Outcome::Dropped;
    VXMountRef mt = findVXMount(vol);
    if (!mt) return Outcome::Dropped;
    const std::string outPath = std::string(mt->tdbDir) + "/.tdb";

    BgJob job;
    job.fileId = r.t;
    {
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "select * from fi where i=%Ld;", row) != 0 || vxStepSQL(&q) != 1)
            return Outcome::Dropped;
        const std::string f = q.text(kFiF);
        // A database may come from elsewhere: its paths must stay inside the volume.
        if (f.empty() || !isSafeRelativePath(f)) {
            plog(1, "e,queue,path,%s", r.t.c_str());
            return Outcome::Dropped;
        }
        job.inFile = std::string(mt->mntPt) + "/" + f;
        *rowJ = q.u32(kFiJ);
        if (r.audio) {
            job.info.duration = r.d;
        } else if (getFFMPegInfoFromSQL(q, job.info) != 1) {
            return Outcome::Dropped;
        }
    }  // no read stays open on the volume while the job runs

    const VideoVariant* variant = nullptr;
    if (!r.audio && !(variant = chooseVariant(r.q, *rowJ, r.j, configuredRates()))) return Outcome::NothingToDo;
    sweepOnce(outPath);
    setCurrentBgJob(job);
    *ran = true;
    const char letter = r.audio ? 'a' : variant->letter;
    plog(2, "queue,job,%s,%c", r.t.c_str(), letter);
    std::string output;
    const int rc = r.audio ? doffmpegAudioBg(job, mt.get(), row, rowJ, r.d, outPath, &output)
                           : doffmpegBg(job, mt.get(), row, letter, rowJ, outPath, &output);
    plog(2, "queue,done,%s,%c,%d", r.t.c_str(), letter, rc);
    return fromConversion(rc);
}

// Step 6: the row leaves its queue, unless the server stopped its job (the
// next run does it again); a normal video row whose variant was made goes
// to the back of the queue while variants remain.
void finishRow(const QueueRow& r, Outcome outcome, uint32_t rowJ) {
    if (outcome == Outcome::Stopped) {
        std::lock_guard<std::mutex> l(control().mutex);
        if (control().stopping) return;
    }
    const uint32_t next = nextTurnFlags(rowJ, r.j, configuredRates());
    const bool again = !r.priority && !r.audio && (outcome == Outcome::Made || outcome == Outcome::NothingToDo) &&
                       needsAnotherTurn(next) && !(next & kConversionFailed);
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    // One transaction: the row moves to the back whole, with one sync.
    doSqlExec(vxDB, "begin;");
    doSqlExec(vxDB, r.priority ? "delete from px where s=%Ld;" : "delete from tx where s=%Ld;", r.s);
    if (again) doSqlInsertUniq(vxDB, "insert into tx (t,j,d) values ('%Q',%u,%u);", r.t.c_str(), next, r.d);
    doSqlExec(vxDB, "commit;");
}

// Ends the thread's life under the control lock.
void exitLocked(ThreadControl& c) {
    c.running = false;
    c.doFFMPEGQueueThread.reset();
    c.cv.notify_all();
}

void doFFMPEGQueue() {
    ThreadControl& c = control();
    QueueState& st = queueState();
    for (;;) {
        QueueRow r;
        {
            std::unique_lock<std::mutex> l(c.mutex);
            for (;;) {
                if (!st.ffmpegQueueCtrl || !pickRow(&r)) return exitLocked(c);
                if (!st.paused) break;
                c.cv.wait(l);
            }
        }
        const uint32_t started = nowSeconds();
        uint32_t rowJ = r.j;
        bool ran = false;
        const Outcome outcome = runRow(r, &rowJ, &ran);
        finishRow(r, outcome, rowJ);
        const uint32_t elapsed = nowSeconds() - started;
        if (ran && outcome != Outcome::Stopped && r.d) {
            st.vxTotalProcessedDuration += r.d;
            st.vxTotalProcessedTime += elapsed;
        }
        if (r.audio || !ran) continue;
        const uint32_t pause = coolDownSeconds(elapsed, pcfgNumber("coldDownTime", 10));
        if (pause) {
            std::unique_lock<std::mutex> l(c.mutex);
            c.cv.wait_for(l, std::chrono::seconds(pause), [&] { return !st.ffmpegQueueCtrl; });
        }
    }
}

// REQUIRES the control lock.
bool startLocked(ThreadControl& c) {
    if (c.stopping) return false;
    QueueState& st = queueState();
    if (c.running) {
        st.ffmpegQueueCtrl = 1;
        return true;
    }
    auto thread = pAssignThread(doFFMPEGQueue, "ffmpegQueue");
    if (!thread) return false;
    c.running = true;
    c.doFFMPEGQueueThread = thread;
    st.ffmpegQueueCtrl = 1;
    thread->release();
    return true;
}

}  // namespace

bool startFFMPEGQueue() {
    std::lock_guard<std::mutex> l(control().mutex);
    return startLocked(control());
}

int txCont() {
    const bool on = pcfgNumber("video.bgtask", 1) == 2;
    ThreadControl& c = control();
    std::lock_guard<std::mutex> l(c.mutex);
    if (c.running) return on ? 1 : 0;
    bool due = false;
    if (c.restartPending && c.walkEnded) {
        c.restartPending = false;
        due = true;
    }
    if (on) {
        std::lock_guard<std::recursive_mutex> db(vxDBMutex);
        int& mod = queueState().ffmpegQueueMod;
        if (mod > 0) {
            --mod;
            due = true;
        }
    }
    if (due) startLocked(c);
    return on ? 1 : 0;
}

void signalQueueWork() {
    {
        std::lock_guard<std::recursive_mutex> db(vxDBMutex);
        ++queueState().ffmpegQueueMod;
    }
    std::lock_guard<std::mutex> l(control().mutex);
    control().walkEnded = true;
}

void initFFMPEGQueue() {
    int64_t kept = 0;
    {
        std::lock_guard<std::recursive_mutex> db(vxDBMutex);
        doSqlCount(vxDB, &kept, "select count(*) from px;");
    }
    std::lock_guard<std::mutex> l(control().mutex);
    control().restartPending = kept > 0;
}

void pauseFFMPEGQueue() {
    queueState().ffmpegCtrl = kCtrlPause;
    queueState().paused = true;
}

void resumeFFMPEGQueue() {
    queueState().ffmpegCtrl = kCtrlContinue;
    queueState().paused = false;
    wakeFFMPEGQueue();
}

void finishFFMPEGQueue() {
    queueState().ffmpegCtrl = kCtrlKill;
    queueState().ffmpegQueueCtrl = 0;
    wakeFFMPEGQueue();
}

void killFFMPEGJob() {
    queueState().ffmpegCtrl = kCtrlKill;
    // Through the job's own process: the control object of background
    // conversions is shared with stream encodes.
    stopBgffmpeg();
}

void wakeFFMPEGQueue() {
    std::lock_guard<std::mutex> l(control().mutex);
    control().cv.notify_all();
}

bool ffmpegQueueRunning() {
    std::lock_guard<std::mutex> l(control().mutex);
    return control().running;
}

bool waitFFMPEGQueueEnd(std::chrono::seconds limit) {
    ThreadControl& c = control();
    std::unique_lock<std::mutex> l(c.mutex);
    return c.cv.wait_for(l, limit, [&] { return !c.running; });
}

void stopFFMPEGQueue(std::chrono::seconds limit) {
    ThreadControl& c = control();
    {
        std::lock_guard<std::mutex> l(c.mutex);
        c.stopping = true;
        queueState().ffmpegQueueCtrl = 0;
        c.cv.notify_all();
    }
    // A job may be between its pick and its encoder's start: ask again until
    // the thread is gone.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> l(c.mutex);
    while (c.running && std::chrono::steady_clock::now() < deadline) {
        l.unlock();
        stopBgffmpeg();
        l.lock();
        c.cv.wait_for(l, std::chrono::milliseconds(100), [&] { return !c.running; });
    }
    if (c.running) plog(1, "e,queue,stop,timeout");
}

void resetFFMPEGQueueForTest() {
    ThreadControl& c = control();
    std::lock_guard<std::mutex> l(c.mutex);
    c.stopping = c.restartPending = c.walkEnded = false;
    c.swept.clear();
    QueueState& st = queueState();
    st.ffmpegQueueCtrl = 1;
    st.ffmpegCtrl = kCtrlContinue;
    st.paused = false;
    st.vxTotalQueuedDuration = st.vxTotalPriorityDuration = st.vxTotalProcessedDuration = st.vxTotalProcessedTime = 1;
    std::lock_guard<std::recursive_mutex> db(vxDBMutex);
    st.ffmpegQueueMod = 0;
}
