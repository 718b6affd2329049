#include "index_follow.h"

#include <mutex>
#include <vector>

#include "file_calls.h"
#include "index_file.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "sql.h"
#include "tfiles.h"

namespace {

std::string fullPath(const VXMount* mt, const std::string& rel) {
    return rel.empty() ? std::string(mt->mntPt) : std::string(mt->mntPt) + "/" + rel;
}

// A transaction of our own unless the connection already has one open (the
// indexer's batch): then the statements join it.
class Txn {
public:
    explicit Txn(sqlite3* db) : db_(db), own_(doSqlExec(db, "begin immediate;") == 0) {}
    ~Txn() {
        if (own_) doSqlExec(db_, "rollback;");
    }
    bool commit() {
        if (!own_) return true;
        own_ = false;
        return doSqlExec(db_, "commit;") == 0;
    }

private:
    sqlite3* db_;
    bool own_;
};

// Rows of rel and below: "f=?1 or substr(f,1,length(?2))=?2" with ?2 =
// rel + "/". Compared by prefix, not glob or like: names may hold '*', '%'
// and '_'; substr and length both count characters.
constexpr const char* kAtOrBelow = "(f=?1 or substr(f,1,length(?2))=?2)";

std::vector<int64_t> rowsAtOrBelow(sqlite3* db, const std::string& rel, const char* extra = "") {
    std::vector<int64_t> rows;
    VXSQL q;
    if (vxBeginSQL(&q, db, "select i from fi where %s%s;", kAtOrBelow, extra) != 0) return rows;
    q.bindText(1, rel);
    q.bindText(2, rel + "/");
    while (vxStepSQL(&q) == 1) rows.push_back(q.i64(0));
    return rows;
}

bool runMove(sqlite3* db, const std::string& oldRel, const std::string& newRel, const char* volCond) {
    VXSQL q;
    if (vxBeginSQL(&q, db, "update fi set f=?3||substr(f,length(?1)+1) where %s%s;", kAtOrBelow, volCond) != 0)
        return false;
    q.bindText(1, oldRel);
    q.bindText(2, oldRel + "/");
    q.bindText(3, newRel);
    return vxStepSQL(&q) == 0;
}

}  // namespace

int64_t rowOfPath(VXMount* mt, const std::string& rel, char* cls) {
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select i,c from fi where f=?1;") != 0) return 0;
    q.bindText(1, rel);
    if (vxStepSQL(&q) != 1) return 0;
    if (cls) *cls = q.text(1)[0] ? q.text(1)[0] : 'u';
    return q.i64(0);
}

int64_t reindexFile(VXMount* mt, const std::string& rel) {
    IndexEntry entry;
    if (!statIndexEntry(fullPath(mt, rel), &entry)) return 0;
    int64_t row = 0;
    // The old row goes and the new one comes in one commit: one sync of
    // the volume's database a file, and never a moment without its row.
    Txn txn(mt->db);
    if (reIndexAFile(mt, entry, &row) < 0 || !txn.commit()) return 0;
    return row;
}

int64_t enterFolder(VXMount* mt, const std::string& rel) {
    IndexEntry entry;
    if (!statIndexEntry(fullPath(mt, rel), &entry) || !entry.isDir) return 0;
    return updateDirId(mt, rel, entry);
}

bool moveRows(VXMount* mt, const std::string& oldRel, const std::string& newRel) {
    {
        Txn txn(mt->db);
        // Rows left at the new name by files that vanished without a walk.
        for (int64_t row : rowsAtOrBelow(mt->db, newRel)) deleteTFiles(mt, row);
        if (!runMove(mt->db, oldRel, newRel, "") || !txn.commit()) {
            plog(1, "e,files,index,move,%s,%s", oldRel.c_str(), newRel.c_str());
            return false;
        }
    }
    std::lock_guard<std::recursive_mutex> l(combinedVolMutex);
    Txn txn(vxTMPDB);
    std::string cond = " and v=" + std::to_string(mt->vol);
    if (!runMove(vxTMPDB, oldRel, newRel, cond.c_str()) || !txn.commit())
        plog(1, "e,files,master,move,%s,%s", oldRel.c_str(), newRel.c_str());
    return true;
}

void dropGoneRows(VXMount* mt, const std::string& rel) {
    std::vector<std::pair<int64_t, bool>> gone;
    {
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "select i,f,c from fi where %s;", kAtOrBelow) != 0) return;
        q.bindText(1, rel);
        q.bindText(2, rel + "/");
        while (vxStepSQL(&q) == 1)
            if (!os::lstatFile(fullPath(mt, q.text(1))).exists) gone.emplace_back(q.i64(0), q.text(2)[0] == 'p');
    }
    for (auto [row, partial] : gone) {
        if (partial) os::unlinkFile(partialUploadPath(mt->mntPt, row));
        deleteTFiles(mt, row);
    }
}
