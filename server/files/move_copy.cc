// jrn renames or moves an item; jcp copies a file. Neither replaces what a
// client did not name: a rename never takes an existing name, a copy lands
// whole or not at all.
#include <cstring>

#include "confine.h"
#include "errors.h"
#include "file_calls.h"
#include "files.h"
#include "files_internal.h"
#include "index_follow.h"
#include "log.h"
#include "names.h"

namespace {

std::string parentRel(const std::string& rel) {
    size_t cut = rel.rfind('/');
    return cut == std::string::npos ? "" : rel.substr(0, cut);
}

// A destination folder: -14 when it does not resolve, -18 when it is no folder.
int destinationFolder(const char* id, Place* out) {
    if (resolveFolder(id, out)) return 0;
    Place item;
    return resolveItem(id, &item) && item.cls != 'd' ? kErrNotAFolder : kErrBadDestination;
}

}  // namespace

int jrn(HTTPREQ* req) {
    const char* f = param(req, "f");
    const std::string* n = paramText(req, "n");
    const char* d = param(req, "d");
    if (!n && !d) return replyError(req, kErrIncompleteRequest);
    Place item;
    if (!f || !resolveItem(f, &item)) return replyError(req, kErrFileNotFound);
    if (item.rel.empty() || (n && !clientNameOk(*n))) return replyError(req, kErrNotAllowed);
    std::string name = n ? *n : item.name;
    std::string newRel;
    if (d) {
        Place dest;
        if (int rc = destinationFolder(d, &dest)) return replyError(req, rc);
        if (dest.mt.get() != item.mt.get()) return replyError(req, kErrIncompleteRequest);
        if (!pDirFileRename2(item.path(), dest.dir + "/" + name)) return replyError(req, kErrRenameFailed);
        newRel = dest.childRel(name);
    } else {
        if (!pDirFileRename(item.dir, item.name, name)) return replyError(req, kErrRenameFailed);
        std::string parent = parentRel(item.rel);
        newRel = parent.empty() ? name : parent + "/" + name;
    }
    if (newRel != item.rel) moveRows(item.mt.get(), item.rel, newRel);
    return replyError(req, 0);
}

int jcp(HTTPREQ* req) {
    const char* d = param(req, "d");
    const char* f = param(req, "f");
    // A folder row is a folder to copy into (inside the volume, or not
    // found); any other row a file to copy over.
    Place dest;
    if (!d || !resolveItem(d, &dest)) return replyError(req, kErrBadDestination);
    bool intoFolder = dest.cls == 'd';
    if (intoFolder && !resolveFolder(d, &dest)) return replyError(req, kErrBadDestination);
    Place src;
    if (!f || !resolveItem(f, &src) || src.name.empty()) return replyError(req, kErrBadSource);
    os::FileFacts facts = os::lstatFile(src.path());
    if (facts.isDir) return replyError(req, kErrNotSupported);
    if (!facts.isFile) return replyError(req, kErrBadSource);  // gone, or a link (never followed)
    std::string to = intoFolder ? dest.dir + "/" + src.name : dest.path();
    std::string rel = intoFolder ? dest.childRel(src.name) : dest.rel;
    if (to == src.path()) return replyError(req, 0);  // a copy onto itself changes nothing
    if (!vxCopyFile(src.path(), to)) return replyError(req, kErrCopyFailed);
    reindexFile(dest.mt.get(), rel);
    return replyError(req, 0);
}
