// jwr: a resumable upload of one file, the request body being its bytes.
// The bytes gather in the volume's partial folder under the row number;
// only the last piece puts the file under its name (time set, flushed,
// renamed over any older file of that name), so a half file is never seen
// there.
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "confine.h"
#include "errors.h"
#include "fi_row.h"
#include "file_calls.h"
#include "files.h"
#include "files_internal.h"
#include "index_follow.h"
#include "log.h"
#include "names.h"
#include "paths.h"
#include "sql.h"
#include "upload_rules.h"

namespace {

// One writer per upload: a second piece for a row being written waits for
// nothing and is refused.
class WriterClaim {
public:
    WriterClaim() = default;
    WriterClaim(const WriterClaim&) = delete;
    WriterClaim& operator=(const WriterClaim&) = delete;
    ~WriterClaim() {
        if (held_) {
            std::lock_guard<std::mutex> l(mutex());
            rows().erase(key_);
        }
    }
    bool take(uint32_t vol, int64_t row) {
        std::lock_guard<std::mutex> l(mutex());
        key_ = {vol, row};
        held_ = rows().insert(key_).second;
        return held_;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<std::pair<uint32_t, int64_t>>& rows() {
        static std::set<std::pair<uint32_t, int64_t>> s;
        return s;
    }
    std::pair<uint32_t, int64_t> key_;
    bool held_ = false;
};

struct Upload {
    Place folder;        // the target's folder (real path) and volume
    std::string name;    // the file's name in it
    std::string rel;     // its path in the index
    int64_t row = 0;
    char cls = 0;        // the row's class before this piece
    uint64_t total = 0;  // announced size
    int64_t mtime = 0;   // announced file time
    std::string target() const { return folder.dir + "/" + name; }
    std::string partial() const { return partialUploadPath(folder.mt->mntPt, row); }
};

struct Reply {
    int e = 0;
    uint32_t vol = 0;
    int64_t row = 0;  // 0: no target to name
    int64_t o = -1;   // bytes on disk; -1 when they cannot be told
};

uint64_t sizeOf(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The row's total and time, stored when its upload began.
bool readRow(Upload* u) {
    VXSQL q;
    if (vxBeginSQL(&q, u->folder.mt->db, "select s,m,c from fi where i=%Ld;", u->row) != 0 || vxStepSQL(&q) != 1)
        return false;
    u->total = static_cast<uint64_t>(q.i64(0));
    u->mtime = q.i64(1);
    u->cls = q.text(2)[0] ? q.text(2)[0] : 'u';
    return true;
}

// The target from "d", "f", "s", "t" (a new file) or from "i".
bool findTarget(HTTPREQ* req, Upload* u) {
    const char* d = param(req, "d");
    if (d) {
        const std::string* f = paramText(req, "f");
        u->total = pls2Lu(req->params, "s");
        u->mtime = pls2u(req->params, "t");
        if (!f || !clientNameOk(*f) || u->total == 0 || u->mtime == 0 || !resolveFolder(d, &u->folder)) return false;
        u->name = *f;
        u->rel = u->folder.childRel(*f);
        u->row = rowOfPath(u->folder.mt.get(), u->rel, &u->cls);
        return true;
    }
    const char* i = param(req, "i");
    Place item;
    if (!i || std::strncmp(i, ".f", 2) != 0 || !resolveItem(i, &item) || item.name.empty() || item.cls == 'd') return false;
    u->row = item.row;
    u->rel = item.rel;
    u->name = item.name;
    u->folder = std::move(item);
    u->folder.name.clear();
    return readRow(u);
}

// Marks the row as an upload in both indexes (after its partial is open).
bool markUploading(Upload* u, uint32_t now) {
    VXMount* mt = u->folder.mt.get();
    if (u->row) {
        if (doSqlExec(mt->db, "update fi set s=%Lu,m=%Ld,b=%u,c='p' where i=%Ld;", u->total, u->mtime, now, u->row) != 0)
            return false;
        doUpdateMaster("update fi set s=%Lu,m=%Ld,b=%u,c='p' where v=%u and i=%Ld;", u->total, u->mtime, now, mt->vol,
                       u->row);
        return true;
    }
    FiRow r;
    r.v = mt->vol;
    r.f = u->rel;
    r.s = u->total;
    r.m = u->mtime;
    r.b = now;
    r.c = 'p';
    u->row = insertFiRow(mt->db, r);
    if (!u->row) return false;
    insertCombinedFiRow(r, u->row);
    return true;
}

// A fresh partial for a first piece (w = 0); the row changes only once it is open.
int openNew(Upload* u, WriterClaim* claim, os::Fd* fd) {
    std::string dir = std::string(u->folder.mt->mntPt) + "/" + kPartialFolder;
    if (!vxMkdirs(dir)) return kRawCannotCreate;
    if (u->row) {
        if (!claim->take(u->folder.mt->vol, u->row)) return kRawCannotOpen;
        fd->reset(os::openFile(u->partial(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644));
        if (!*fd) return kRawCannotCreate;
        return markUploading(u, nowSeconds()) ? 0 : kRawCannotCreate;
    }
    // A new row's number is known only after its insert: the partial waits
    // under a hidden name until then.
    std::string tmp = os::tempNameBeside(dir + "/x");
    fd->reset(os::openFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (!*fd) return kRawCannotCreate;
    if (!markUploading(u, nowSeconds()) || !claim->take(u->folder.mt->vol, u->row) ||
        os::renameFile(tmp, u->partial(), true) != 0) {
        os::unlinkFile(tmp);
        return kRawCannotCreate;
    }
    return 0;
}

// Puts a whole partial under the file's name and reads it into the index.
int finish(Upload* u, os::Fd* fd) {
    bool ok = os::setFileTime(fd->get(), u->mtime) && os::syncData(fd->get()) == 0;
    if (!fd->close() || !ok) return kRawCutShort;
    if (os::lstatFile(u->target()).isDir || !vxRename(u->partial(), u->target())) return kRawCannotCreate;
    reindexFile(u->folder.mt.get(), u->rel);
    return kRawComplete;
}

Reply piece(HTTPREQ* req) {
    Reply r;
    Upload u;
    if (!findTarget(req, &u)) {
        r.e = kRawNoTarget;
        return r;
    }
    os::FileFacts target = os::lstatFile(u.target());
    if (target.isDir) {
        r.e = kRawCannotCreate;
        return r;
    }
    r.vol = u.folder.mt->vol;
    r.row = u.row;
    uint64_t w = pls2Lu(req->params, "w");
    WriterClaim claim;
    os::Fd fd;
    if (w == 0) {
        r.e = openNew(&u, &claim, &fd);
        r.row = u.row;
        if (r.e) return r;
    } else {
        if (!u.row || !claim.take(u.folder.mt->vol, u.row)) {
            r.e = kRawCannotOpen;
            return r;
        }
        fd.reset(u.cls == 'p' ? os::openFile(u.partial(), O_RDWR | O_NOFOLLOW) : -1);
        if (!fd) {
            // Already in place (the reply to the last piece was lost, or the
            // server stopped between the rename and the index).
            if (target.isFile && target.size == u.total) {
                if (u.cls == 'p') reindexFile(u.folder.mt.get(), u.rel);
                r.e = kRawComplete;
                r.o = static_cast<int64_t>(target.size);
            } else {
                r.e = kRawCannotOpen;
            }
            return r;
        }
        uint64_t size = sizeOf(fd.get());
        r.o = static_cast<int64_t>(size);
        r.e = rawPieceStart(size, w);
        if (r.e || ::lseek(fd.get(), static_cast<off_t>(w), SEEK_SET) < 0) {
            r.e = kRawBadOffset;
            return r;
        }
    }
    uint64_t copied = req->contentLength ? static_cast<uint64_t>(vxWriteFromConToFile(req, fd.get(), req->contentLength)) : 0;
    uint64_t size = sizeOf(fd.get());
    r.o = static_cast<int64_t>(size);
    r.e = rawPieceEnd(req->contentLength, copied, size, u.total);
    if (r.e == kRawComplete) r.e = finish(&u, &fd);
    if (r.e != kRawComplete) return r;
    os::FileFacts placed = os::lstatFile(u.target());
    r.o = placed.exists ? static_cast<int64_t>(placed.size) : -1;
    return r;
}

}  // namespace

int jwr(HTTPREQ* req) {
    if (!hasParams(req)) {
        req->flags &= ~VXREQ_KEEPALIVE;
        return replyError(req, kErrIncompleteRequest);
    }
    Reply r = piece(req);
    // Nothing of a refused piece is read: the connection cannot carry
    // another request after it.
    if (r.e < 0) req->flags &= ~VXREQ_KEEPALIVE;
    plog(2, "files,jwr,0x%x,%d,%u,%Ld,%Ld", vxHttpConTrack(req), r.e, r.vol, r.row, r.o);
    mpPutStrFmt(req->mp, "{\"s\":0,\"e\":%d", r.e);
    if (r.row) {
        mpPutStrFmt(req->mp, ",\"i\":\".f%xx%Lx\"", r.vol, r.row);
        if (r.o >= 0) mpPutStrFmt(req->mp, ",\"o\":%Ld", r.o);
    }
    mpPutStr(req->mp, "}\n");
    return 0;
}
