// jls, the folder page (dojls) and jlt: listings driven by the file system,
// each entry looked up singly by its unique path in the volume's fi.
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "browse_commands.h"
#include "browse_internal.h"
#include "cfg.h"
#include "errors.h"
#include "exclude_list.h"
#include "files.h"
#include "folder_path.h"
#include "item_record.h"
#include "resolve.h"
#include "sql.h"

namespace {

// A folder of a volume: the record and the path relative to the mount point
// ("" for the mount point itself).
struct ListedFolder {
    VXMountRef mt;
    std::string rel;
    // False for a folder row that became a link out of the volume: it lists
    // as empty rather than walking elsewhere.
    bool walkable = true;
    std::string path() const { return rel.empty() ? std::string(mt->mntPt) : std::string(mt->mntPt) + "/" + rel; }
};

int resolveFolderId(const char* id, int notFound, ListedFolder* out) {
    std::string path = vxFindDirPathByID(id, &out->mt);
    if (path.empty()) return notFound;
    out->rel = path.size() > out->mt->prefixLen ? path.substr(out->mt->prefixLen) : "";
    out->walkable = !folderLeavesVolume(out->path(), out->mt->mntPt);
    return 0;
}

// The folder named by "v" and the path "f", or by the folder id "f" when "v"
// is 0. 0 with *out set, or the error code; `notFound` for an id that does
// not resolve.
int resolveFolder(HTTPREQ* req, int notFound, ListedFolder* out) {
    uint32_t v = pls2u(req->params, "v");
    const char* f = plGetVal(req->params, "f");
    if (!v) return f ? resolveFolderId(f, notFound, out) : notFound;
    if (f && !staysInVolume(f)) return kErrNotAllowed;
    out->mt = findVXMount(v);
    if (!out->mt) return kErrNoSuchVolume;
    out->rel = f ? volumeRelativePath(f) : "";
    // A link inside the volume must not take the walk (and the depth a
    // client asks for) to folders outside it.
    if (folderLeavesVolume(out->path(), out->mt->mntPt)) return kErrNotAllowed;
    return 0;
}

LsDirOptions walkOptions(uint32_t depth) {
    LsDirOptions opts;
    opts.maxDepth = static_cast<int>(std::min<uint32_t>(depth ? depth : 1, INT_MAX)) - 1;
    PUVal hidden = pcfgVal("indexHiddenFile");
    opts.hidden = hidden && hidden->u32() != 0;
    opts.exclude = globalExcludeDirs();
    return opts;
}

std::string joinRel(const std::string& base, const std::string& rel) {
    return base.empty() ? rel : base + "/" + rel;
}

// The rows of the folder's entries as item records, in the walker's order.
void putFolderEntries(VXPKT* mp, const ListedFolder& folder, uint32_t depth, uint32_t detail, bool checkPaths) {
    mpPutStrFmt(mp, "{\"s\":0,\"f\":[");
    VXSQL q;
    if (folder.walkable && vxBeginSQL(&q, folder.mt->db, "select %s from fi where f=?1;", fiColumns(detail)) == 0) {
        // One read transaction for the whole listing: while a statement of
        // the connection stands on a row, each look-up below skips taking
        // and dropping the file lock, which otherwise costs more than the
        // look-up itself. Writers wait no longer than a stepped jlv makes them.
        VXSQL hold;
        if (vxBeginSQL(&hold, folder.mt->db, "select count(*) from fi where i=0;") == 0) vxStepSQL(&hold);
        LSDIRPtr dir = lsdirBegin(folder.path(), walkOptions(depth));
        ItemRecordWriter writer(folder.mt.get());
        bool first = true;
        LsDirEntry e;
        while (lsdirNext(dir.get(), &e)) {
            std::string rel = joinRel(folder.rel, e.rel);
            sqlite3_bind_text(q.stmt, 1, rel.data(), static_cast<int>(rel.size()), SQLITE_STATIC);
            if (vxStepSQL(&q) == 1 && (!checkPaths || checkFIPathJSON(q) == 0)) {
                if (!first) mpPutUChar(mp, ',');
                first = false;
                writer.put(mp, q, detail);
            }
            sqlite3_reset(q.stmt);
        }
    }
    putListEnd(mp);
}

// True when a one-level walk of the folder finds a folder, indexed or not.
bool hasSubfolder(const std::string& path, const LsDirOptions& opts) {
    LSDIRPtr dir = lsdirBegin(path, opts);
    LsDirEntry e;
    while (dir && lsdirNext(dir.get(), &e))
        if (e.isDir) return true;
    return false;
}

struct TreeWalk {
    VXPKT* mp;
    VXMount* mt;
    uint32_t depth;
    LsDirOptions oneLevel;
    VXSQL q;  // "select i from fi where f=?1"

    void putNodes(const std::string& path, const std::string& rel, uint32_t level) {
        LSDIRPtr dir = lsdirBegin(path, oneLevel);
        bool first = true;
        LsDirEntry e;
        while (dir && lsdirNext(dir.get(), &e)) {
            if (!e.isDir) continue;
            std::string childRel = joinRel(rel, e.name);
            sqlite3_bind_text(q.stmt, 1, childRel.data(), static_cast<int>(childRel.size()), SQLITE_STATIC);
            bool found = vxStepSQL(&q) == 1;
            int64_t row = found ? q.i64(0) : 0;
            sqlite3_reset(q.stmt);
            if (!found) continue;
            mpPutStrFmt(mp, "%s{\"f\":%J,\"i\":\".d%xx%Lx\",\"s\":", first ? "" : ",", childRel.c_str(), mt->vol, row);
            first = false;
            if (level < depth) {
                mpPutUChar(mp, '[');
                putNodes(e.path, childRel, level + 1);
                mpPutUChar(mp, ']');
            } else {
                mpPutStr(mp, hasSubfolder(e.path, oneLevel) ? "true" : "false");
            }
            mpPutUChar(mp, '}');
        }
    }
};

}  // namespace

int jls(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    ListedFolder folder;
    int rc = resolveFolder(req, kErrFileNotFound, &folder);
    if (rc) return replyError(req, rc);
    putFolderEntries(req->mp, folder, pls2u(req->params, "l"), detailOf(req), true);
    mpPutUChar(req->mp, '\n');
    return 0;
}

void dojls(HTTPREQ* req, const char* folderId, uint32_t depth) {
    ListedFolder folder;
    if (resolveFolderId(folderId, kErrFileNotFound, &folder)) {
        jerr(req, kErrFileNotFound);
        return;
    }
    putFolderEntries(req->mp, folder, depth, detailOf(req), false);
}

int jlt(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    ListedFolder folder;
    int rc = resolveFolder(req, kErrFolderNotFound, &folder);
    if (rc) return replyError(req, rc);
    uint32_t depth = pls2u(req->params, "l");
    TreeWalk walk{req->mp, folder.mt.get(), depth ? depth : 1, walkOptions(1), {}};
    mpPutStr(req->mp, "{\"s\":0,\"f\":[");
    if (folder.walkable && vxBeginSQL(&walk.q, folder.mt->db, "select i from fi where f=?1;") == 0)
        walk.putNodes(folder.path(), folder.rel, 0);
    putListEnd(req->mp);
    mpPutUChar(req->mp, '\n');
    return 0;
}
