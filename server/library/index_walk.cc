#include "index_walk.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <ctime>
#include <thread>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "cfg.h"
#include "change_times.h"
#include "exclude_list.h"
#include "files.h"
#include "index_file.h"
#include "index_seams.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "picture_pool.h"
#include "probe_store.h"
#include "sql.h"
#include "tfiles.h"
#include "volume_db.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// Writes of a walk go into transactions of a few hundred entries: one
// commit per file would bind a first walk to the disk's sync rate. A crash
// loses at most the open batch, which the next walk finds missing and does
// again.
class IndexBatch {
public:
    explicit IndexBatch(sqlite3* db) : db_(db) {}
    ~IndexBatch() { commit(); }
    IndexBatch(const IndexBatch&) = delete;
    IndexBatch& operator=(const IndexBatch&) = delete;

    // Before each entry: commits a full batch, opens the next.
    void step() {
        if (open_ && (count_ >= kEntries || Clock::now() - since_ > kAge)) commit();
        if (!open_) {
            open_ = doSqlExec(db_, "begin;") == 0;
            since_ = Clock::now();
        }
        ++count_;
    }
    void commit() {
        if (open_) doSqlExec(db_, "commit;");
        open_ = false;
        count_ = 0;
    }

private:
    static constexpr unsigned kEntries = 256;
    static constexpr std::chrono::seconds kAge{2};
    sqlite3* db_;
    bool open_ = false;
    unsigned count_ = 0;
    Clock::time_point since_;
};

// One picture worker a core: the walk itself mostly waits on its tools.
unsigned pictureWorkers() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(cores, 4u);
}

struct WalkContext {
    VXMount* mt;
    uint32_t visited = 0;
    IndexBatch batch;
    PicturePool pictures;  // after batch: its last updates land before the commit
    VXSQL lookup;  // "select i,s,m,c from fi where f=?1;", prepared once a walk
    // Rows whose file the walk met on disk: the clean-up need not look for
    // them again.
    std::unordered_set<int64_t> seen;

    explicit WalkContext(VXMount* m) : mt(m), batch(m->db), pictures(m, pictureWorkers()) {
        vxBeginSQL(&lookup, mt->db, "select i,s,m,c from fi where f=?1;");
    }
};

bool beginsWithNoCase(const std::string& ext, const char* word) {
    // ext has its dot: ".srt", ".ass", ".SRT"
    std::string lower;
    for (char c : ext.substr(std::min<size_t>(1, ext.size()))) lower += static_cast<char>(std::tolower(c));
    return lower.rfind(word, 0) == 0;
}

std::string extensionOf(const std::string& path) {
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
}

// The class totals are what the table holds: counting rows as a walk meets
// them would count every row again at each walk.
void recountClasses(VXMount* mt) {
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select c,count(*) from fi group by c;") != 0) return;
    uint32_t audios = 0, videos = 0, images = 0;
    while (vxStepSQL(&q) == 1) {
        char c = q.text(0)[0];
        uint32_t n = static_cast<uint32_t>(q.i64(1));
        if (c == 'a') audios = n;
        if (c == 'v') videos = n;
        if (c == 'i') images = n;
    }
    mt->totalAudios = audios;
    mt->totalVideos = videos;
    mt->totalImages = images;
}

// One entry of the walk. Returns non-zero to stop the walk.
int cookFile(WalkContext& ctx, const IndexEntry& entry) {
    VXMount* mt = ctx.mt;
    ++mt->totalFiles;
    ++ctx.visited;
    ctx.batch.step();
    if (mt->buildFromEmpty) {
        insertFileToVol(mt, entry, 0, nullptr, &ctx.pictures);
        return mt->shutdown;
    }
    std::string rel = relativeToVolume(mt, entry.path);
    VXSQL& q = ctx.lookup;
    q.reset();
    q.bindText(1, rel);
    if (vxStepSQL(&q) != 1) {
        if (!entry.isDir) {
            std::string ext = extensionOf(entry.path);
            if (beginsWithNoCase(ext, "srt") || beginsWithNoCase(ext, "ass")) ++mt->newSubtitle;
        }
        insertFileToVol(mt, entry, 0, nullptr, &ctx.pictures);
        return mt->shutdown;
    }
    int64_t row = q.i64(0);
    ctx.seen.insert(row);
    uint64_t size = static_cast<uint64_t>(q.i64(1));
    int64_t mtime = q.i64(2);
    char cls = q.text(3)[0] ? q.text(3)[0] : 'u';
    q.reset();
    bool same = size == entry.size && mtime == entry.mtime;
    if (cls == 'd') {
        if (!entry.isDir) {
            deleteTFiles(mt, row);
            insertFileToVol(mt, entry, 0, nullptr, &ctx.pictures);
        } else if (!same) {
            uint32_t now = nowSeconds();
            if (doSqlExec(mt->db, "update fi set s=%Lu,m=%Ld,b=%u where i=%Ld;", entry.size, entry.mtime, now,
                          row) == 0)
                doUpdateMaster("update fi set s=%Lu,m=%Ld,b=%u where v=%u and i=%Ld;", entry.size, entry.mtime, now,
                               mt->vol, row);
        }
        return mt->shutdown;
    }
    // Still being uploaded while its partial file exists; without one the
    // upload ended (or was given up) and the file on disk is what counts.
    if (cls == 'p' && ::access(partialUploadPath(mt->mntPt, row).c_str(), F_OK) == 0) return mt->shutdown;
    bool bigVideoAgain = mt->reindexVideo && cls == 'v' && entry.size > 100000000;
    if (!entry.isDir && same && !bigVideoAgain && cls != 'p') return mt->shutdown;
    plog(2, "chg,%s,%d,%Ld,%Ld,%Lu,%Lu", rel.c_str(), entry.isDir ? 1 : 0, entry.mtime, mtime, entry.size, size);
    classMod(cls, nowSeconds());
    deleteTFiles(mt, row);
    insertFileToVol(mt, entry, 0, nullptr, &ctx.pictures);
    return mt->shutdown;
}

// Walks `folder` (or cooks it alone when it is a file).
void walkOnce(WalkContext& ctx, const std::string& folder) {
    VXMount* mt = ctx.mt;
    IndexEntry entry;
    if (folder != mt->mntPt) {
        if (!statIndexEntry(folder, &entry)) return;
        // The start itself, so a new folder gets its row before its files.
        cookFile(ctx, entry);
        if (!entry.isDir) return;
    }
    LsDirOptions opts;
    opts.hidden = pcfgNumber("indexHiddenFile", 0) != 0;
    opts.skipTdb = true;
    opts.exclude = globalExcludeDirs();
    opts.reapTempsAfter = 86400;  // a copy or upload that ended a day ago will not finish
    LSDIRPtr dir = lsdirBegin(folder, opts);
    LsDirEntry e;
    while (dir && lsdirNext(dir.get(), &e)) {
        entry.path = std::move(e.path);
        entry.isDir = e.isDir;
        entry.size = e.size;
        entry.mtime = static_cast<int64_t>(e.mtime);
        if (cookFile(ctx, entry)) break;
    }
}

// Rows whose file is gone leave with their derived files.
void removeVanishedRows(WalkContext& ctx) {
    VXMount* mt = ctx.mt;
    std::vector<int64_t> gone;
    {
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "select i,f,c from fi;") != 0) return;
        std::string path = std::string(mt->mntPt) + "/";
        const size_t base = path.size();
        while (!mt->shutdown && vxStepSQL(&q) == 1) {
            const char* f = q.text(1);
            if (!*f || ctx.seen.count(q.i64(0))) continue;
            path.resize(base);
            path += f;
            if (::access(path.c_str(), F_OK) == 0) continue;
            // A new upload has no file under its name until its last piece.
            if (q.text(2)[0] == 'p' && ::access(partialUploadPath(mt->mntPt, q.i64(0)).c_str(), F_OK) == 0)
                continue;
            plog(2, "tls,rm,%Ld,%s,%s", q.i64(0), mt->mntPt, f);
            classMod(q.text(2)[0], nowSeconds());
            gone.push_back(q.i64(0));
        }
    }
    if (mt->shutdown) return;
    for (int64_t row : gone) {
        ctx.batch.step();
        deleteTFiles(mt, row);
    }
}

bool underStart(const char* f, const std::string& start) {
    if (start.empty()) return true;
    return std::strncmp(f, start.c_str(), start.size()) == 0 && (f[start.size()] == '/' || f[start.size()] == 0);
}

void queueBackgroundVideos(VXMount* mt, const std::string& start) {
    struct Found {
        int64_t row;
        FFmpegInfo info;
        std::string ext;
        uint32_t j;
    };
    std::vector<Found> found;
    {
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "select * from fi where c='v';") != 0) return;
        while (!mt->shutdown && vxStepSQL(&q) == 1) {
            uint32_t j = q.u32(36);
            if ((j & 0x80000) || !underStart(q.text(2), start)) continue;
            Found f{q.i64(0), {}, q.text(3), j};
            if (getFFMPegInfoFromSQL(q, f.info) != 1) continue;
            found.push_back(std::move(f));
        }
    }
    IndexSeams seams = indexSeams();
    const struct {
        const char* key;
        uint32_t fallback, available, settled;
    } sizes[] = {{"video.small", 300, 0x1, 0x2}, {"video.medium", 500, 0x10, 0x20}, {"video.large", 1500, 0x100, 0x200}};
    for (Found& f : found) {
        if (mt->shutdown) return;
        uint32_t j = f.j;
        for (const auto& s : sizes)
            if (pcfgNumber(s.key, s.fallback) != 0 && (j & s.settled) && !(j & s.available)) j &= ~s.settled;
        if (j != f.j && doSqlExec(mt->db, "update fi set j=%u where i=%Ld;", j, f.row) == 0)
            doUpdateMaster("update fi set j=%u where v=%u and i=%Ld;", j, mt->vol, f.row);
        seams.queueVideo(mt, f.row, f.info, f.ext, j);
    }
}

void queueBackgroundAudio(VXMount* mt, const std::string& start) {
    struct Found {
        int64_t row;
        std::string ext;
        uint32_t j, seconds;
    };
    std::vector<Found> found;
    {
        VXSQL q;
        if (vxBeginSQL(&q, mt->db,
                       "select i,f,e,j,pb from fi where c='a' and (e='.wma' or e='.flac' or e='.wav' or e='.ogg');") !=
            0)
            return;
        while (!mt->shutdown && vxStepSQL(&q) == 1) {
            uint32_t j = q.u32(3);
            if ((j & 0x8000) || (j & 0x20000) || !underStart(q.text(1), start)) continue;
            uint32_t d = static_cast<uint32_t>(std::strtoul(q.text(4), nullptr, 10));
            found.push_back({q.i64(0), q.text(2), j, d > 35999 ? 1800 : d});
        }
    }
    IndexSeams seams = indexSeams();
    for (const Found& f : found) {
        if (mt->shutdown) return;
        seams.queueAudio(mt, f.row, f.ext, f.j, f.seconds);
    }
}

// The album-art update runs soon after albums were added, else when due.
void armAlbumArt(VXMount* mt) {
    if (mt->readOnly) return;  // its art is kept as it was
    uint32_t interval = pcfgNumber("albumArtUpdateInterval", 86400);
    uint32_t last = vxMntGetCfgUInt32(mt, "a");
    uint32_t now = nowSeconds();
    uint32_t delay;
    if (static_cast<uint64_t>(last) + interval < now || mt->updateAlbumNeeded) {
        delay = 5;
        mt->updateAlbumNeeded = 0;
    } else {
        delay = static_cast<uint32_t>(static_cast<uint64_t>(last) + interval - now);
    }
    ptimerReset_(mt->ptimer, std::chrono::seconds(delay));
    plog(2, "aa,nextUpdate,%u", delay);
}

}  // namespace

void doMyIndexingEx(VXMount* mt, const std::string& folder) {
    mt->indexing = 1;
    std::string start = relativeToVolume(mt, folder);
    uint32_t npf = pls2u(&mt->params, "npf");
    if (!(npf & 4) && !mt->readOnly) {
        WalkContext ctx(mt);
        mt->totalFiles = 0;  // this walk's progress
        plog(2, "index,start,%s,%d", folder.c_str(), mt->vol);
        auto began = Clock::now();
        mt->reindexVideo = 0;
        for (;;) {
            mt->newSubtitle = 0;
            walkOnce(ctx, folder);
            // New subtitle files change what a long video offers: walk again
            // and look at the big videos once more.
            if (!mt->newSubtitle || mt->shutdown) break;
            mt->reindexVideo = 1;
        }
        mt->reindexVideo = 0;
        ctx.pictures.finish();
        ctx.batch.commit();
        recountClasses(mt);
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
        plog(2, "gen,idx,%s,%d,%u,%u,%u,%u,%u", folder.c_str(), mt->vol, static_cast<unsigned>(secs), ctx.visited,
             mt->totalAudios.load(), mt->totalVideos.load(), mt->totalImages.load());
        setSynchronous(mt->db, true);
        if (mt->shutdown) return;

        mt->indexing = 2;
        plog(2, "cleanup,idx,start,%s,%d", folder.c_str(), mt->vol);
        removeExcludeDirsFromIndex(mt);
        removeVanishedRows(ctx);
        ctx.batch.commit();
        plog(2, "cleanup,idx,end,%s,%d", folder.c_str(), mt->vol);

        if (pcfgNumber("video.bgtask", 1) == 2 && !mt->shutdown) {
            mt->indexing = 3;
            if (!(npf & 1)) {
                plog(2, "gen,vbg,start,%s,%d", folder.c_str(), mt->vol);
                queueBackgroundVideos(mt, start);
                plog(2, "gen,vbg,end,%s,%d,%u", folder.c_str(), mt->vol, mt->totalVideosTn.load());
            }
            mt->indexing = 5;
            queueBackgroundAudio(mt, start);
        }
    }
    if (mt->shutdown) return;
    mt->indexing = 6;
    plog(2, "index,end,%s,%d", folder.c_str(), mt->vol);
    if (!dfMntPt(mt)) plog(1, "e,tdb,dfFailed,%s", mt->mntPt);
    plog(1, "mnt,%s,%d,%d,%d", mt->mntPt, mt->vol, mt->fsSize, mt->fsFree);
}

void doMyIndexing(VXMount* mt) {
    while (rebuildingCombinedVolume() && !mt->shutdown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (mt->shutdown) return;
    incVXMountActivity();
    int64_t root = 0;
    doSqlCount(mt->db, &root, "select i from fi where f='';");
    if (root == 0) {
        uint32_t now = nowSeconds();
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "insert into fi (v,f,s,m,b,c) values (%u,'',0,%u,%u,'d') returning i;", mt->vol,
                       now, now) == 0 &&
            vxStepSQL(&q) == 1) {
            root = q.i64(0);
            vxStepSQL(&q);
            doUpdateMaster("insert into fi (i,v,f,s,m,b,c) values (%Ld,%u,'',0,%u,%u,'d');", root, mt->vol, now, now);
        }
    }
    mt->rootId = root;
    doMyIndexingEx(mt, mt->mntPt);
    mt->buildFromEmpty = 0;
    mt->indexing = 0;
    if (!mt->shutdown) {
        armAlbumArt(mt);
        indexSeams().queueChanged();
    }
    decVXMountActivity();
}

void doMyReIndexing2(VXMount* mt, const std::string& folder) {
    incVXMountActivity();
    doMyIndexingEx(mt, folder);
    mt->indexing = 0;
    if (!mt->shutdown) armAlbumArt(mt);
    indexSeams().queueChanged();
    decVXMountActivity();
}
