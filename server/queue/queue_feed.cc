/*
 * Fills the normal queue (tx) from the indexer and resolves a client's video id for the priority
 * queue. Both insert functions hold vxDBMutex and name the row by canonicalId. They add to
 * vxTotalQueuedDuration only when doSqlInsertUniq returns 0. findQueueableVideo parses the id,
 * finds its mounted volume and reads the fi row; vxCheckVideoFileId wraps it.
 */
#include "queue_feed.h"

#include <cstdlib>
#include <mutex>

#include "cfg.h"
#include "item_id.h"
#include "mount.h"
#include "queue_rules.h"
#include "queue_state.h"
#include "sql.h"
#include "vxpkt.h"

namespace {

std::string canonicalId(uint32_t vol, int64_t row, const std::string& ext) {
    // Volume 3, row 255 and ".mp4" give ".f3xff.mp4".
    return vx::format(".f%xx%Lx%s", vol, row, ext.c_str());
}

}  // namespace

void queueVideoBGJobs(VXMount* mt, int64_t row, const FFmpegInfo& info, const std::string& ext, uint32_t j) {
    const VariantRates rates = configuredRates();
    const uint32_t queued = queuedFlags(j, rates);
    // With the default of 1 for "video.bgtask", no video is queued.
    if (!worthQueueing(queued, pcfgNumber("video.bgtask", 1))) return;
    const uint32_t d = queuedDuration(info.duration);
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    // The total grows by the work left: d 600 with only the small variant settled adds 1200.
    if (doSqlInsertUniq(vxDB, "insert into tx (t,j,d) values ('%Q',%u,%u);", canonicalId(mt->vol, row, ext).c_str(),
                        queued, d) == 0)
        queueState().vxTotalQueuedDuration += static_cast<uint32_t>(remainingSeconds(false, queued, d));
}

void queueAudioBGJob(VXMount* mt, int64_t row, const std::string& ext, uint32_t j, uint32_t seconds) {
    const uint32_t d = queuedDuration(seconds);
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    // Audio rows carry a=1 and their flags unchanged, and count their duration once.
    if (doSqlInsertUniq(vxDB, "insert into tx (t,a,j,d) values ('%Q',1,%u,%u);",
                        canonicalId(mt->vol, row, ext).c_str(), j, d) == 0)
        queueState().vxTotalQueuedDuration += d;
}

bool findQueueableVideo(std::string_view id, QueueableVideo* out) {
    ItemId item;
    if (!parseItemId(id, &item) || item.kind != 'f') return false;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return false;
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select j,p1,e from fi where i=%Ld and c='v';", item.row) != 0 || vxStepSQL(&q) != 1)
        return false;
    // A p1 that does not start with digits reads as 0 and is rejected.
    const uint32_t duration = static_cast<uint32_t>(std::strtoul(q.text(1), nullptr, 10));
    if (duration == 0) return false;
    out->id = canonicalId(item.vol, item.row, q.text(2));
    out->j = q.u32(0);
    out->duration = duration;
    return true;
}

int vxCheckVideoFileId(std::string_view id, uint32_t* j, uint32_t* duration) {
    QueueableVideo v;
    if (!findQueueableVideo(id, &v)) return 0;
    *j = v.j;
    *duration = v.duration;
    return 1;
}
