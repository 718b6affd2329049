// jph: the category tables t1 (music), t2 (videos) and t3 (pictures), made
// from the combined file table and made again when their class has changed
// since the client's copy.
//
// A table is rebuilt under another name and renamed into place, the old one
// renamed aside in the same step: a request paging through the old table
// keeps reading it whole, and no request finds the name missing or the table
// half filled. The old table is dropped once no statement reads from the
// connection (SQLite refuses a drop while one does).
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "browse_internal.h"
#include "change_times.h"
#include "errors.h"
#include "log.h"
#include "selection.h"
#include "sql.h"
#include "tmp_tables.h"

namespace {

struct Category {
    char letter;
    uint32_t handle;
    const char* rows;
    uint32_t (*changeTime)();
    std::mutex* building;
};

std::mutex buildingMusic, buildingVideo, buildingPictures;

const Category kCategories[] = {
    {'a', 1, "c='a'", audioModTime, &buildingMusic},
    // Videos whose thumbnail was made, without the small VOB pieces of a DVD.
    {'v', 2, "c='v' and ((j&65536)!=0) and (not (lower(e)='.vob' and s<30000000))", videoModTime, &buildingVideo},
    {'i', 3, "c='i' and ((j&65536)!=0)", imageModTime, &buildingPictures},
};

std::mutex retiredMutex;
std::vector<std::string> retired;  // old tables still to drop, under retiredMutex
std::atomic<uint64_t> generation{0};

const Category* categoryOf(const char* letter) {
    if (!letter || !letter[0] || letter[1]) return nullptr;
    for (const Category& c : kCategories)
        if (c.letter == letter[0]) return &c;
    return nullptr;
}

bool tempTableExists(const std::string& name) {
    int64_t n = 0;
    doSqlCount(vxTMPDB, &n, "select count(*) from sqlite_temp_master where type='table' and name='%s';",
               name.c_str());
    return n > 0;
}

void dropRetired() {
    std::lock_guard<std::mutex> l(retiredMutex);
    std::erase_if(retired, [](const std::string& name) {
        return doSqlExec(vxTMPDB, "drop table if exists %s;", name.c_str()) == 0;
    });
}

// Puts `fresh` in the place of `name`, the old table renamed aside; false
// (and `name` as it was) when that cannot be done.
bool swapIn(const std::string& fresh, const std::string& name) {
    std::string aside = name + "r" + std::to_string(++generation);
    bool had = false, ok = false;
    {
        // One step for every other user of the connection.
        sqlite3_mutex* m = sqlite3_db_mutex(vxTMPDB);
        sqlite3_mutex_enter(m);
        had = tempTableExists(name);
        if (!had || doSqlExec(vxTMPDB, "alter table %s rename to %s;", name.c_str(), aside.c_str()) == 0) {
            ok = doSqlExec(vxTMPDB, "alter table %s rename to %s;", fresh.c_str(), name.c_str()) == 0;
            if (!ok && had) doSqlExec(vxTMPDB, "alter table %s rename to %s;", aside.c_str(), name.c_str());
        }
        sqlite3_mutex_leave(m);
    }
    if (ok && had) {
        std::lock_guard<std::mutex> l(retiredMutex);
        retired.push_back(aside);
    }
    if (!ok) doSqlExec(vxTMPDB, "drop table if exists %s;", fresh.c_str());
    dropRetired();
    return ok;
}

// Makes the table of the category anew; its row count, or -1.
int64_t build(const Category& c) {
    allocTmpTableForPH("t", c.handle);
    std::string name = selectionTable(c.handle);
    std::string fresh = name + "n";
    {
        std::lock_guard<std::recursive_mutex> l(combinedVolMutex);
        doSqlExec(vxTMPDB, "drop table if exists %s;", fresh.c_str());
        if (doSqlExec(vxTMPDB, "create temp table %s as select * from fi where %s;", fresh.c_str(), c.rows) != 0)
            return -1;
    }
    int64_t rows = 0;
    doSqlCount(vxTMPDB, &rows, "select count(*) from %s;", fresh.c_str());
    if (!swapIn(fresh, name)) return -1;
    return rows;
}

}  // namespace

int jph(HTTPREQ* req) {
    const Category* c = categoryOf(plGetVal(req->params, "c"));
    if (!c) return replyError(req, kErrIncompleteRequest);
    dropRetired();
    uint32_t clientTime = pls2u(req->params, "t");
    VXPKT* mp = req->mp;
    if (clientTime == 0) {
        mpPutStrFmt(mp, "{\"s\":0,\"t\":%u,\"h\":%u}\n", c->changeTime(), c->handle);
        return 0;
    }
    std::lock_guard<std::mutex> l(*c->building);
    // Read before the build: a change that lands during it moves the time
    // past the one this reply carries, so the next request builds again.
    uint32_t changed = c->changeTime();
    uint32_t artChanged = albumArtModTime();
    if (changed <= clientTime && hasVXPH(c->handle) && tempTableExists(selectionTable(c->handle))) {
        mpPutStrFmt(mp, "{\"s\":0,\"t\":%u,\"h\":%u}\n", changed, c->handle);
        return 0;
    }
    int64_t rows = build(*c);
    if (rows < 0) return replyError(req, kErrBadSearchSyntax);
    storeClassModTime(c->letter, changed);
    if (c->letter == 'a') {
        storeAlbumArtModTime(artChanged);
        mpPutStrFmt(mp, "{\"s\":0,\"t\":%u,\"h\":%u,\"c\":%Ld,\"a\":%u}\n", changed, c->handle, rows, artChanged);
    } else {
        mpPutStrFmt(mp, "{\"s\":0,\"t\":%u,\"h\":%u,\"c\":%Ld}\n", changed, c->handle, rows);
    }
    return 0;
}
