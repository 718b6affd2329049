/*
 * Keeps the conversion cache's tc records per volume and frees disk space by deleting the files of
 * the least recently used record groups. checkTCache takes a snapshot of a volume's records,
 * oldest first, and for each eligible one calls deleteTFileGroup, which checks the key and removes
 * the matching files, then drops the record. trimCacheVolumes hands each mounted volume to
 * checkTCache once per call, sharing one running byte total with it.
 */
#include "tcache.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "cfg.h"
#include "files.h"
#include "item_id.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "sql.h"
#include "tc_keys.h"
#include "vxpkt.h"

namespace {

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

struct TcRecord {
    std::string key;
    uint32_t ttl = 0, used = 0;
};

// Empty when the query fails; read in full before any record is deleted, so checkTCache can delete
// rows while walking it.
std::vector<TcRecord> recordsByUse(VXMount* mt) {
    std::vector<TcRecord> out;
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select i,t,a from tc order by a;") == 0)
        while (vxStepSQL(&q) == 1) out.push_back({q.text(0), q.u32(1), q.u32(2)});
    return out;
}

}  // namespace

void updateTCAccess(const std::string& id, const std::string& tag, uint32_t ttl) {
    ItemId item;
    if (!parseItemId(id, &item) || item.kind != 'f') return;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return;
    std::string key = vx::format("%Lx-%s", item.row, tag.c_str());
    uint32_t now = nowSeconds();
    if (ttl)
        doSqlExec(mt->db, "insert or replace into tc (i,t,a) values ('%Q',%u,%u);", key.c_str(), ttl, now);
    else
        doSqlExec(mt->db, "update tc set a=%u where i='%Q';", now, key.c_str());
}

uint64_t deleteTFileGroup(const std::string& tdbDir, const std::string& key) {
    TcKey k;
    if (!parseTcKey(key, &k)) return 0;
    const std::string base = mkTFile(tdbDir, k.row, "");
    const size_t slash = base.rfind('/');
    if (base.empty() || slash == std::string::npos) return 0;
    const std::string folder = base.substr(0, slash);
    const std::string stem = base.substr(slash + 1) + "-" + k.tag;
    uint64_t bytes = 0;
    // Only files directly in the folder are listed, and bytes counts only those whose deletion
    // succeeded.
    if (pFileType(folder) == PFT_DIR) {
        LsDirOptions opts;
        opts.maxDepth = 0;
        opts.hidden = true;
        opts.skipTdb = false;
        auto d = lsdirBegin(folder, opts);
        LsDirEntry e;
        while (lsdirNext(d.get(), &e))
            if (!e.isDir && inTcGroup(e.name, stem) && vxDeletePath(e.path)) bytes += e.size;
    }
    plog(1, "rmtfg,%s,%Ld", (folder + "/" + stem).c_str(), static_cast<int64_t>(bytes));
    return bytes;
}

uint64_t checkTCache(VXMount* mt, uint64_t limit, uint64_t* total) {
    const uint32_t copyTTL = pcfgNumber("copyCacheTTL", 3600);
    const uint64_t idle = pcfgNumber("txCacheAccessTTL", 3600);
    const uint64_t now = nowSeconds();
    uint64_t freed = 0;
    // First the stream-copied groups, cheap to make again; then any.
    for (const bool copiesOnly : {true, false}) {
        if (*total <= limit) break;
        for (const TcRecord& r : recordsByUse(mt)) {
            if (*total < limit) break;
            // Example: used 1000, idle 3600, now 4000 gives 4600 >= 4000, so the group is kept;
            // the sum is 64-bit and cannot wrap.
            if ((copiesOnly && r.ttl > copyTTL) || r.used + idle >= now) continue;
            const uint64_t bytes = deleteTFileGroup(mt->tdbDir, r.key);
            *total = bytes > *total ? 0 : *total - bytes;
            freed += bytes;
            // The record goes even when nothing was freed, as for a rejected key or files already
            // gone, so it is not tried again.
            doSqlExec(mt->db, "delete from tc where i='%Q';", r.key.c_str());
        }
    }
    return freed;
}

uint64_t cacheDataBytes() {
    uint64_t total = 0;
    for (const VXMountRef& mt : allVXMounts()) total += vxDiskUsage(std::string(mt->tdbDir) + "/.tdb");
    return total;
}

void trimCacheVolumes(uint64_t limit, uint64_t* total) {
    static std::atomic<uint32_t> passes{0};
    const uint32_t pass = ++passes;
    for (;;) {
        VXMountRef mt;
        {
            std::lock_guard<std::recursive_mutex> l(vxMountMutex);
            for (VXMountRef& candidate : allVXMounts())
                if (candidate->turn < pass) {
                    candidate->turn = pass;
                    mt = std::move(candidate);
                    break;
                }
        }
        if (!mt) return;
        if (*total > limit) checkTCache(mt.get(), limit, total);
    }
}
