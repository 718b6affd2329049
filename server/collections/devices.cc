/*
 * Keeps the iOS devices each user registers in iosd and feeds a queue of share notices to one
 * background job. jrd, jdd and jld add, remove and list the caller's rows under vxDBMutex.
 * queueNotifyIOSD stores a row in iosn and raises Task::pending; notifyIOSDTask then takes the
 * oldest row, runs iosnotify.sh once per distinct token of the recipient and deletes the row.
 * initIOSD must run first, because it creates both tables and starts the job, and stopTask asks
 * the job to end and waits for it.
 */
#include "devices.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "cfg.h"
#include "console.h"
#include "datfile.h"
#include "errors.h"
#include "http.h"
#include "item_id.h"
#include "jobs.h"
#include "log.h"
#include "md5sig.h"
#include "outside_script.h"
#include "sessions.h"
#include "sql.h"

namespace {

constexpr const char* kCreateIosd = "create table if not exists iosd (u text, d text, t text, m int, a int default 0);";
// queueNotifyIOSD binds recipient, sharer, first name, last name, share name and message to t, r,
// f, l, n and m. The autoincrement i sets the queue's order. A temporary table ends with its
// connection, so notices still queued then are gone.
constexpr const char* kCreateIosn =
    "create temp table if not exists iosn (i integer primary key autoincrement, t text, r text, f text, l text, n "
    "text, m text);";

bool keepsNoDevices() { return pcfgNumber("mainServer", 0) == 3; }

// The task's wake-ups, counted: one per queued notification.
struct Task {
    std::mutex mutex;
    std::condition_variable cv;
    // pending counts wake-ups not yet consumed. running is true from initIOSD until the job leaves
    // its loop, and stopTask waits on cv for it to turn false.
    unsigned pending = 0;
    bool stop = false;
    bool running = false;
};

Task& task() {
    // The Task is never destroyed, so it stays valid however late at exit the job or stopTask
    // touches it.
    static auto* t = new Task();
    return *t;
}

int jrd(HTTPREQ* req) {
    if (!req->session) return replyError(req, kErrInvalidSession);
    const char* d = plGetVal(req->params, "d");
    const char* t = plGetVal(req->params, "t");
    if (!d || !t || !validateId(d) || !validateId(t)) return replyError(req, kErrIncompleteRequest);
    const char* a = plGetVal(req->params, "a");
    uint32_t mode = a ? static_cast<uint32_t>(std::strtoul(a, nullptr, 10)) : 0;
    const std::string& u = req->session->user;
    int64_t now = static_cast<int64_t>(req->time);
    // The lock is held from the lookup through the writes, so two registrations of one device
    // cannot interleave between reading the row and writing it.
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    std::string owner, token;
    uint32_t oldMode = 0;
    bool found = false;
    {
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, "select u,t,a from iosd where d=?1;") != 0) return replyError(req, kErrOperationFailed);
        q.bindText(1, d);
        if (vxStepSQL(&q) == 1) {
            found = true;
            owner = q.text(0);
            token = q.text(1);
            oldMode = q.u32(2);
        }
    }
    // Nothing changed, so the answer is success without a write, and m keeps the time of the last
    // real change.
    if (found && owner == u && token == t && oldMode == mode) return replyError(req, 0);
    if (found && owner != u) {
        // Another user's device: it now belongs to this one.
        VXSQL del;
        if (vxBeginSQL(&del, vxDB, "delete from iosd where d=?1;") == 0) {
            del.bindText(1, d);
            vxStepSQL(&del);
        }
    }
    VXSQL w;
    // An existing row of this user is updated in place and keeps its rowid, and with it its place
    // in jld's list and in the task's order. A new device, or one just taken from another user, is
    // inserted.
    int rc = vxBeginSQL(&w, vxDB,
                        found && owner == u ? "update iosd set t=?3,m=?4,a=?5 where u=?1 and d=?2;"
                                            : "insert into iosd (u,d,t,m,a) values (?1,?2,?3,?4,?5);");
    if (!rc) {
        w.bindText(1, u);
        w.bindText(2, d);
        w.bindText(3, t);
        w.bindInt64(4, now);
        w.bindInt64(5, mode);
    }
    if (rc || vxStepSQL(&w) < 0) return replyError(req, kErrOperationFailed);
    return replyError(req, 0);
}

int jdd(HTTPREQ* req) {
    if (!req->session) return replyError(req, kErrInvalidSession);
    const char* d = plGetVal(req->params, "d");
    if (!d) return replyError(req, kErrIncompleteRequest);
    // With mainServer 3 nothing is deleted, yet the answer is still success.
    if (!keepsNoDevices()) {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, "delete from iosd where u=?1 and d=?2;") == 0) {
            q.bindText(1, req->session->user);
            q.bindText(2, d);
            vxStepSQL(&q);
        }
    }
    return replyError(req, 0);
}

int jld(HTTPREQ* req) {
    if (!req->session) return replyError(req, kErrInvalidSession);
    mpPutStr(req->mp, "{\"s\":0,\"l\":[");
    if (!keepsNoDevices()) {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        VXSQL q;
        const char* sep = "";
        if (vxBeginSQL(&q, vxDB, "select d,t,a from iosd where u=?1 order by rowid;") == 0) {
            q.bindText(1, req->session->user);
            while (vxStepSQL(&q) == 1) {
                mpPutStrFmt(req->mp, "%s{\"d\":%J,\"t\":%J,\"a\":%u}", sep, q.text(0), q.text(1), q.u32(2));
                sep = ",";
            }
        }
    }
    mpPutStr(req->mp, "]}\n");
    return 0;
}

// The first queued notice and the recipient's devices (one per token); false
// when the queue is empty.
bool takeNotice(int64_t* row, IOSNotice* n, std::vector<IOSDevice>* devices) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "select i,t,r,f,l,n,m from iosn order by i limit 1;") != 0 || vxStepSQL(&q) != 1)
        return false;
    *row = q.i64(0);
    *n = {q.text(1), q.text(2), q.text(3), q.text(4), q.text(5), q.text(6)};
    devices->clear();
    // The notice is still returned, with no devices, so the task drops it without running any
    // script.
    if (keepsNoDevices()) return true;
    VXSQL d;
    // group by t yields one row per distinct token, so a token registered under several device ids
    // is notified once. Groups come in the order of their earliest registration.
    if (vxBeginSQL(&d, vxDB, "select d,t,a from iosd where u=?1 group by t order by min(rowid);") == 0) {
        d.bindText(1, n->recipient);
        while (vxStepSQL(&d) == 1) devices->push_back({d.text(0), d.text(1), d.u32(2)});
    }
    return true;
}

void dropNotice(int64_t row) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    doSqlExec(vxDB, "delete from iosn where i=%Ld;", row);
}

void notifyIOSDTask() {
    auto& t = task();
    for (;;) {
        {
            std::unique_lock<std::mutex> l(t.mutex);
            // stop is tested first, so a stop request ends the loop even while notices remain in
            // iosn.
            t.cv.wait(l, [&] { return t.pending > 0 || t.stop; });
            if (t.stop) break;
            --t.pending;
        }
        int64_t row = 0;
        IOSNotice n;
        std::vector<IOSDevice> devices;
        // Several wake-ups may find one notice each; an extra one finds none.
        if (!takeNotice(&row, &n, &devices)) continue;
        for (const IOSDevice& d : devices) {
            // Each run rewrites and then removes iosnotify.dat, so runs must follow one another. A
            // script's result neither stops the loop nor keeps the notice.
            runOutsideScript("iosnotify", "iosnotify.dat", iosNotifyDat(n, d), "iosnotify.sh");
            // Names and texts encoded: other people's text never makes a log line of its own. The
            // token is a credential: its beginning is enough to tell devices apart.
            plog(2, "iosnotify,%s,%s,%s,%u,%s,%s,%s,%s,%s", datValue(n.recipient).c_str(), datValue(d.id).c_str(),
                 d.token.substr(0, 8).c_str(), d.mode, datValue(n.sharer).c_str(), datValue(n.first).c_str(),
                 datValue(n.last).c_str(), datValue(n.shareName, 767).c_str(), datValue(n.message, 6143).c_str());
        }
        // The row is deleted only after every device has had its run, whatever those runs
        // returned.
        dropNotice(row);
    }
    std::lock_guard<std::mutex> l(t.mutex);
    t.running = false;
    t.cv.notify_all();
}

void stopTask() {
    auto& t = task();
    std::unique_lock<std::mutex> l(t.mutex);
    t.stop = true;
    // With the default sbinTimeLimit of 30 the wait lasts at most 35 seconds. After that it
    // returns whether or not the job has ended.
    t.cv.notify_all();
    // A script in progress ends at its time limit at the latest.
    t.cv.wait_for(l, std::chrono::seconds(pcfgNumber("sbinTimeLimit", 30) + 5), [&] { return !t.running; });
}

}  // namespace

// Only user names and personal names are cut here, in bytes by utf8Cut. The device id, token and
// mode go in whole, and the share name and message get their limits from datLine.
std::string iosNotifyDat(const IOSNotice& n, const IOSDevice& d) {
    std::string out;
    out += datLine("userId", utf8Cut(n.recipient, 127));
    out += datLine("deviceId", d.id);
    out += datLine("deviceToken", d.token);
    out += datLine("apnMode", std::to_string(d.mode));
    out += datLine("sharerId", utf8Cut(n.sharer, 127));
    out += datLine("sharerFName", utf8Cut(n.first, 63));
    out += datLine("sharerLName", utf8Cut(n.last, 63));
    out += datLine("shareName", n.shareName, 767);
    out += datLine("sharerMsg", n.message, 6143);
    return out;
}

void queueNotifyIOSD(const std::string& recipient, const std::string& sharer, const std::string& first,
                     const std::string& last, const std::string& shareName, const std::string& message) {
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, "insert into iosn (t,r,f,l,n,m) values (?1,?2,?3,?4,?5,?6);") != 0) return;
        int i = 1;
        for (const std::string* v : {&recipient, &sharer, &first, &last, &shareName, &message}) q.bindText(i++, *v);
        if (vxStepSQL(&q) < 0) return;
    }
    // The database lock is already released and the row stored before the job can wake for it.
    // pending rises only for a stored row.
    auto& t = task();
    std::lock_guard<std::mutex> l(t.mutex);
    ++t.pending;
    t.cv.notify_all();
}

void initIOSD() {
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        doSqlExec(vxDB, "%s", kCreateIosd);
        doSqlExec(vxDB, "%s", kCreateIosn);
    }
    auto& t = task();
    {
        std::lock_guard<std::mutex> l(t.mutex);
        // running turns true before dispatch, so a stopTask right after waits for the job. stop
        // and pending start clean each time.
        t.stop = false;
        t.pending = 0;
        t.running = true;
    }
    // Without the job there is nothing to wait for, so stopTask is not registered.
    if (!pDispatchJob(notifyIOSDTask, "notifyIOSDTask")) {
        std::lock_guard<std::mutex> l(t.mutex);
        t.running = false;
        plog(1, "e,iosnotify,job");
    } else {
        vxRegAppCleanup(stopTask);
    }
    vxRegTestCmd("iosnotify",
                 [](const std::vector<std::string>& w, const std::string&) {
                     if (w.size() < 6) return tlog("iosnotify,args");
                     std::string message = w[5];
                     for (size_t i = 6; i < w.size(); ++i) message += " " + w[i];
                     queueNotifyIOSD(w[0], w[1], w[2], w[3], w[4], message);
                     tlog("iosnotify,queued,%s", w[0].c_str());
                 },
                 "<recipient> <sharer> <first> <last> <share name> <message>: queue a notification");
    vxRegTestCmd("md5sig",
                 [](const std::vector<std::string>& w, const std::string&) {
                     if (w.size() < 2) return tlog("md5sig,args");
                     tlog("md5sig,%s", vxMD5Sig(w[1], w[0]).c_str());
                 },
                 "<key> <text>: the signature of text under key");
}

const std::vector<CommandImpl>& deviceCommands() {
    static const std::vector<CommandImpl> table = {{"jrd", jrd}, {"jrdL", jrd}, {"jdd", jdd}, {"jld", jld}};
    return table;
}
