/*
 * Provides the indexer's command table. jix resolves a folder, either by a full path or by a
 * folder id, to its volume and queues a new walk, replying with the volume number. ji1 indexes one
 * path at once. It replies with the row id under "i", or under "d" with the id of the row it
 * replaced when the path no longer exists on disk.
 */
#include "index_commands.h"

#include "errors.h"
#include "index_file.h"
#include "index_job.h"
#include "mount.h"
#include "paths.h"
#include "resolve.h"

namespace {

// "/..." or "X:..." is taken as a path and anything else as a folder id. f[0] is tested before
// f[1], so an empty string is never read past its end.
bool looksLikePath(const char* f) { return f[0] == '/' || (f[0] && f[1] == ':'); }

int jix(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    const char* f = plGetVal(req->params, "f");
    if (!f) return replyError(req, kErrMissingFolder);
    VXMountRef mt;
    std::string path;
    if (looksLikePath(f)) {
        path = normalizePath(f);
        // A walk must never leave its volume.
        if (hasParentSegment(path)) return replyError(req, kErrNotAllowed);
        mt = findVXMountByFilePath(path);
        if (!mt) return replyError(req, kErrNoMountPoint);
    } else {
        path = vxFindDirPathByID(f, &mt);
        if (path.empty() || !mt) return replyError(req, kErrFolderNotFound);
    }
    // The volume number is read before mt is moved into the request.
    uint32_t vol = mt->vol;
    requestReIndex(std::move(mt), path);
    mpPutStrFmt(req->mp, "{%J:0,%J:%u}\n", "s", "v", vol);
    return 0;
}

int ji1(HTTPREQ* req) {
    const char* f = hasParams(req) ? plGetVal(req->params, "f") : nullptr;
    if (!f) return replyError(req, kErrIncompleteRequest);
    std::string path = normalizePath(f);
    if (hasParentSegment(path)) return replyError(req, kErrNotAllowed);
    VXMountRef mt = findVXMountByFilePath(path);
    if (!mt) return replyError(req, kErrNoMountPoint);
    std::string rel = relativeToVolume(mt.get(), path);
    // The volume's root row stays as it is: folder ids below hang on it.
    if (rel.empty()) {
        // The reply id has the form ".f<vol>x<row>", here naming the root row itself.
        mpPutStrFmt(req->mp, "{%J:0,%J:\".f%xx%Lx\"}\n", "s", "i", mt->vol, mt->rootId.load());
        return 0;
    }
    IndexEntry entry;
    if (statIndexEntry(path, &entry)) {
        int64_t row = 0;
        // A return of 0 for the row counts as failure, as does a negative result.
        if (reIndexAFile(mt.get(), entry, &row) < 0 || row == 0) return replyError(req, kErrOperationFailed);
        mpPutStrFmt(req->mp, "{%J:0,%J:\".f%xx%Lx\"}\n", "s", "i", mt->vol, row);
        return 0;
    }
    // A failed stat means the path is gone: its old row is looked up by relative path, and
    // "nothing to do" is returned when there is none.
    int64_t old = replaceOldIndex(mt.get(), rel);
    if (old == 0) return replyError(req, kErrNothingTodo);
    mpPutStrFmt(req->mp, "{%J:0,%J:\".f%xx%Lx\"}\n", "s", "d", mt->vol, old);
    return 0;
}

}  // namespace

const std::vector<CommandImpl>& indexCommands() {
    static const std::vector<CommandImpl> table = {
        {"jix", jix},
        {"ji1", ji1},
    };
    return table;
}
