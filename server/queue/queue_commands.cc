/*
 * Serves the queue's HTTP commands and its console command. jtx dispatches on the first letter of
 * parameter c to five handlers. Those that change the priority table (px) hold vxDBMutex only
 * around their SQL and then start or wake the queue thread. job writes one reply object holding
 * the volumes, the running conversion if there is one, and the normal and priority figures, built
 * by putVolumes and putQueueFigures. Replies are formatted into req->mp, with keys written through
 * %J.
 */
#include "queue_commands.h"

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "errors.h"
#include "ffmpeg_control.h"
#include "item_id.h"
#include "item_record.h"
#include "log.h"
#include "mount.h"
#include "queue_feed.h"
#include "queue_rules.h"
#include "queue_state.h"
#include "queue_thread.h"
#include "sql.h"

namespace {

constexpr uint32_t kDefaultListLimit = 10;

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// The letter a priority row stores: the variant's, or the one that means
// "the first variant still open".
char storedLetter(const char* s) { return s && findVariant(s[0]) ? s[0] : kAnyVariant; }

// jtx c=a: queue one variant of a video before everything else.
int queueFirst(HTTPREQ* req) {
    const char* f = plGetVal(req->params, "f");
    const char* s = plGetVal(req->params, "s");
    QueueableVideo video;
    if (!f || !s || !*s || !findQueueableVideo(f, &video)) return replyError(req, kErrIncompleteRequest);
    // A known variant already settled in the row's flags has nothing to do; an unknown letter
    // passes here and is queued as kAnyVariant.
    if (const VideoVariant* v = findVariant(s[0]); v && (video.j & v->settled))
        return replyError(req, kErrNothingTodo);
    const char letter = storedLetter(s);
    const uint32_t d = queuedDuration(video.duration);
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        // Deleting first means the insert below never meets an earlier row for the same id and
        // letter.
        doSqlExec(vxDB, "delete from px where t='%Q' and q='%c';", video.id.c_str(), letter);
        // The priority total grows by d only when the insert reports 0.
        if (doSqlInsertUniq(vxDB, "insert into px (t,j,q,d) values ('%Q',%u,'%c',%u);", video.id.c_str(), video.j,
                            letter, d) == 0)
            queueState().vxTotalPriorityDuration += d;
    }
    startFFMPEGQueue();
    return replyError(req, 0);
}

// jtx c=c: the control letters.
int control(HTTPREQ* req) {
    const char* a = plGetVal(req->params, "a");
    // startFFMPEGQueue goes through a captureless lambda so it fits the void() pointer the table
    // holds.
    static const struct {
        char letter;
        void (*apply)();
    } letters[] = {
        {'c', resumeFFMPEGQueue},
        {'f', finishFFMPEGQueue},
        {'k', killFFMPEGJob},
        {'p', pauseFFMPEGQueue},
        {'s', [] { startFFMPEGQueue(); }},
    };
    // Only the first character of a counts; a missing a, or any other letter, answers
    // kErrNothingTodo.
    for (const auto& l : letters)
        if (a && a[0] == l.letter) {
            l.apply();
            return replyError(req, 0);
        }
    return replyError(req, kErrNothingTodo);
}

// jtx c=d: removes a priority request, under any form of the item's id.
int removeRequest(HTTPREQ* req) {
    const char* f = plGetVal(req->params, "f");
    if (!f) return replyError(req, kErrIncompleteRequest);
    const char* s = plGetVal(req->params, "s");
    QueueableVideo video;
    // An id that no longer resolves is kept as sent, and rows are deleted under both that form and
    // the canonical one.
    const std::string canonical = findQueueableVideo(f, &video) ? video.id : f;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        if (s)
            doSqlExec(vxDB, "delete from px where (t='%Q' or t='%Q') and q='%c';", f, canonical.c_str(),
                      storedLetter(s));
        else
            doSqlExec(vxDB, "delete from px where t='%Q' or t='%Q';", f, canonical.c_str());
    }
    wakeFFMPEGQueue();  // a paused thread looks again, and ends when nothing is left
    return replyError(req, 0);
}

// A queue row copied out under vxDBMutex, so each volume lookup in putListedRow happens after the
// lock is released.
struct ListedRow {
    std::string t;
    uint32_t j = 0;
    std::string q;
};

// One entry of a listing; false when the id does not resolve to a row.
bool putListedRow(VXPKT* mp, const ListedRow& r, bool priority, uint32_t detail, bool first) {
    ItemId item;
    // Only ids of kind 'f' or 'd' with a positive row are looked up.
    if (!parseItemId(r.t, &item) || (item.kind != 'f' && item.kind != 'd') || item.row <= 0) return false;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return false;
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select %s from fi where i=%Ld;", fiColumns(detail), item.row) != 0 ||
        vxStepSQL(&q) != 1)
        return false;
    // A comma goes before every entry except the first one written.
    mpPutStrFmt(mp, "%s{%J:", first ? "" : ",", "f");
    putFIItem(mp, q, detail, mt.get());
    // Priority entries add the first letter of q, or "x" when the row has none.
    if (priority)
        mpPutStrFmt(mp, ",%J:%u,%J:%J}", "j", r.j, "q", r.q.empty() ? "x" : r.q.substr(0, 1).c_str());
    else
        mpPutStrFmt(mp, ",%J:%u}", "j", r.j);
    return true;
}

// jtx c=l: one queue, a page of it.
int listQueue(HTTPREQ* req) {
    const char* which = plGetVal(req->params, "q");
    if (!which) return replyError(req, kErrIncompleteRequest);
    const bool priority = which[0] == 'p';
    uint32_t limit = pls2u(req->params, "l");
    if (limit == 0) limit = kDefaultListLimit;
    const uint32_t offset = pls2u(req->params, "o");
    const uint32_t detail = pls2u(req->params, "d");
    int64_t count = 0;
    std::vector<ListedRow> rows;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        // The count covers the whole table, not the page, and goes into "c".
        doSqlCount(vxDB, &count, priority ? "select count(*) from px;" : "select count(*) from tx;");
        VXSQL q;
        // An empty table runs no listing query.
        if (count &&
            vxBeginSQL(&q, vxDB, priority ? "select t,j,q from px order by s limit %u offset %u;"
                                          : "select t,j from tx order by s limit %u offset %u;",
                       limit, offset) == 0)
            while (vxStepSQL(&q) == 1) rows.push_back({q.text(0), q.u32(1), priority ? q.text(2) : ""});
    }
    mpPutStrFmt(req->mp, "{%J:0,%J:%u", "s", "c", static_cast<uint32_t>(count));
    if (!rows.empty()) {
        mpPutStrFmt(req->mp, ",%J:[", "f");
        bool first = true;
        for (const ListedRow& r : rows)
            if (putListedRow(req->mp, r, priority, detail, first)) first = false;
        mpPutUChar(req->mp, ']');
    }
    mpPutStr(req->mp, "}\n");
    return 0;
}

bool converting(const FFMPEGStatus& s) { return s.state != kFFStateIdle && s.state != kFFStateFinished; }

// jtx c=s: the running conversion. The reply carries "s" twice: 0, then the state.
int status(HTTPREQ* req) {
    const FFMPEGStatus s = getFFMPEGStatus();
    // Idle or finished answers kErrNothingTodo, so a status reply describes only a running
    // conversion.
    if (!converting(s)) return replyError(req, kErrNothingTodo);
    const BgJob job = currentBgJob();
    mpPutStrFmt(req->mp, "{%J:0,%J:%J,%J:%J,%J:%u,%J:%u,%J:%u,%J:%u", "s", "i", job.fileId.c_str(), "f",
                s.inFile.c_str(), "d", static_cast<uint32_t>(s.duration), "c", static_cast<uint32_t>(s.timeCompleted),
                "s", static_cast<uint32_t>(s.state), "t", nowSeconds());
    // A non-zero d adds the running job's probe under "p".
    if (pls2u(req->params, "d")) {
        mpPutStrFmt(req->mp, ",%J:", "p");
        putFFmpegInfo(req->mp, job.info);
    }
    mpPutStr(req->mp, "}\n");
    return 0;
}

int jtx(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    const char* c = plGetVal(req->params, "c");
    static const struct {
        char letter;
        CommandHandler handler;
    } operations[] = {
        {'a', queueFirst}, {'c', control}, {'d', removeRequest}, {'l', listQueue}, {'s', status},
    };
    // A missing c, or an unknown letter, answers kErrNotSupported.
    for (const auto& op : operations)
        if (c && c[0] == op.letter) return op.handler(req);
    return replyError(req, kErrNotSupported);
}

// The volumes of job: counters and indexing state of each.
void putVolumes(VXPKT* mp) {
    mpPutStrFmt(mp, "{%J:%J,%J:{%J:[", "s", "v", "d", "l");
    std::lock_guard<std::recursive_mutex> l(vxMountMutex);
    bool first = true;
    for (const VXMountRef& mt : allVXMounts()) {
        const char* name = plGetVal(&mt->params, "vname");
        // The "c" array holds, in this order, totalFiles, totalAudios, totalVideos, totalImages,
        // totalVideosTn, totalVideosPv and totalImagesTn.
        mpPutStrFmt(mp, "%s{%J:%J,%J:%J,%J:%u,%J:%u,%J:[%u,%u,%u,%u,%u,%u,%u]}", first ? "" : ",", "m", mt->mntPt,
                    "n", name ? name : "unknown", "v", mt->vol, "i", mt->indexing.load(), "c", mt->totalFiles.load(),
                    mt->totalAudios.load(), mt->totalVideos.load(), mt->totalImages.load(), mt->totalVideosTn.load(),
                    mt->totalVideosPv.load(), mt->totalImagesTn.load());
        first = false;
    }
    mpPutStr(mp, "]}}");
}

// One queue's figures: its rows, the estimated seconds left and the part done.
void putQueueFigures(VXPKT* mp, bool priority, bool reset) {
    QueueState& st = queueState();
    uint32_t rows = 0;
    uint64_t remaining = 0;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, priority ? "select j,d from px;" : "select j,d,a from tx;") == 0)
            while (vxStepSQL(&q) == 1) {
                ++rows;
                // A priority row counts its d once; a normal row counts through remainingSeconds,
                // with column a marking audio.
                remaining += priority ? q.u32(1) : remainingSeconds(q.i32(2) != 0, q.u32(0), q.u32(1));
            }
    }
    std::atomic<uint32_t>& total = priority ? st.vxTotalPriorityDuration : st.vxTotalQueuedDuration;
    // A reset makes the current remaining the new total, at least 1, so the part done restarts:
    // 3000 s left gives 0 %, and 1500 s left later gives 50 %.
    if (reset) total = remaining ? static_cast<uint32_t>(remaining) : 1;
    mpPutStrFmt(mp, "{%J:%J,%J:{%J:%u,%J:%u,%J:%u}}", "s", priority ? "p" : "q", "d", "c", rows, "e",
                estimateSeconds(remaining, st.vxTotalProcessedDuration, st.vxTotalProcessedTime), "d",
                percentDone(remaining, total));
}

int job(HTTPREQ* req) {
    // The null check covers requests without parameters.
    const bool reset = req->params && pls2u(req->params, "r") != 0;
    VXPKT* mp = req->mp;
    mpPutStrFmt(mp, "{%J:0,%J:[", "s", "l");
    putVolumes(mp);
    const FFMPEGStatus s = getFFMPEGStatus();
    // The running-conversion entry is added only while a conversion runs; otherwise the list goes
    // straight to the queue figures.
    if (converting(s)) {
        const BgJob running = currentBgJob();
        mpPutStrFmt(mp, ",{%J:%J,%J:{%J:%J,%J:%J,%J:%u,%J:%u,%J:%u}}", "s", "t", "d", "i", running.fileId.c_str(),
                    "f", s.inFile.c_str(), "d", static_cast<uint32_t>(s.duration), "c",
                    static_cast<uint32_t>(s.timeCompleted), "s", static_cast<uint32_t>(s.state));
    }
    mpPutUChar(mp, ',');
    putQueueFigures(mp, false, reset);
    mpPutUChar(mp, ',');
    putQueueFigures(mp, true, reset);
    mpPutStrFmt(mp, "],%J:%u}\n", "t", nowSeconds());
    return 0;
}

// ffmpegctrl stop|cont|kill|flush|start
void ffmpegCtrlCommand(const std::vector<std::string>& w, const std::string&) {
    static const struct {
        const char* word;
        void (*apply)();
    } words[] = {
        {"stop", pauseFFMPEGQueue},   {"cont", resumeFFMPEGQueue}, {"kill", killFFMPEGJob},
        {"flush", finishFFMPEGQueue}, {"start", [] { startFFMPEGQueue(); }},
    };
    // Any other word, or none, prints the usage line.
    for (const auto& c : words)
        if (!w.empty() && w[0] == c.word) return c.apply();
    tlog("usage: ffmpegctrl stop|cont|kill|flush|start\n");
}

}  // namespace

const std::vector<CommandImpl>& queueCommands() {
    // Built once on the first call and kept for the life of the process.
    static const std::vector<CommandImpl> table = {
        {"jtx", jtx},
        {"job", job},
    };
    return table;
}

void addQueueTestCommands() {
    vxRegTestCmd("ffmpegctrl", ffmpegCtrlCommand, "stop|cont|kill|flush|start: steer the background queue");
}
