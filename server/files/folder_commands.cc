// jmk makes a folder; jil gives a device its dated upload folder.
#include <cerrno>
#include <ctime>
#include <sys/stat.h>

#include "confine.h"
#include "errors.h"
#include "file_calls.h"
#include "files_internal.h"
#include "index_follow.h"
#include "log.h"
#include "names.h"

namespace {

// Makes `name` in the folder (an existing one will do) and enters it into
// both indexes. 0, -17 when it cannot be made, -18 when something else
// stands there (a file, or a link: never followed).
int makeFolder(const Place& parent, const std::string& name, int64_t* row) {
    std::string path = parent.dir + "/" + name;
    // EEXIST is let through so an existing folder will do; the lstat below then decides what
    // actually stands at that name.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        plog(2, "w,files,mkdir,%d,%s", errno, path.c_str());
        return kErrOperationFailed;
    }
    // lstat does not follow links, so a link to a folder fails the isDir test and is refused
    // rather than entered.
    os::FileFacts f = os::lstatFile(path);
    if (!f.exists) return kErrOperationFailed;
    if (!f.isDir) return kErrNotAFolder;
    *row = enterFolder(parent.mt.get(), parent.childRel(name));
    return 0;
}

}  // namespace

int jmk(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    const char* d = param(req, "d");
    if (!d) return replyError(req, kErrMissingFolder);
    uint32_t t = pls2u(req->params, "t");
    // Only t of 1 or 2 is accepted; t of 2 answers success once n is present, before any name
    // check or folder is made.
    if (t != 1 && t != 2) return replyError(req, kErrInvalidOperation);
    const std::string* n = paramText(req, "n");
    if (!n) return replyError(req, kErrMissingFolder);
    if (t == 2) return replyError(req, 0);
    if (!clientNameOk(*n)) return replyError(req, kErrNotAllowed);
    Place parent;
    if (!resolveFolder(d, &parent)) return replyError(req, kErrFolderNotFound);
    int64_t row = 0;
    return replyError(req, makeFolder(parent, *n, &row));
}

int jil(HTTPREQ* req) {
    const std::string* d = paramText(req, "d");
    const std::string* n = paramText(req, "n");
    if (!d || !n) return replyError(req, kErrIncompleteRequest);
    // The joined name n + "-" + d becomes one folder name, so it is checked on its own as well.
    if (!clientNameOk(*d) || !clientNameOk(*n) || !clientNameOk(*n + "-" + *d)) return replyError(req, kErrNotAllowed);
    VXMountRef mt = findLargestVXMount();
    if (!mt) return replyError(req, kErrNoMountPoint);
    // vol is read before mt is moved into root, since mt is empty afterwards.
    uint32_t vol = mt->vol;
    Place root;
    if (!placeFolder(std::move(mt), "", &root)) return replyError(req, kErrNoMountPoint);

    char date[16];
    // The request's own time is used when set, otherwise the current time; "%Y-%m-%d" needs ten
    // characters plus NUL.
    time_t when = req->time ? req->time : std::time(nullptr);
    struct tm local;
    localtime_r(&when, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const std::string names[] = {".upload", *n + "-" + *d, date};

    std::string reply = vx::format("{\"s\":0,\"p\":[{\"p\":\"\",\"i\":\".d%xx%Lx\"", vol,
                                   rowOfPath(root.mt.get(), ""));
    const char* vname = plGetVal(&root.mt->params, "vname");
    if (vname && *vname) reply += vx::format(",\"m\":%J", vname);
    reply += '}';
    Place at = std::move(root);
    int64_t row = 0;
    for (const std::string& name : names) {
        int rc = makeFolder(at, name, &row);
        // A non-folder in the way is reported to the client as a plain operation failure.
        if (rc) return replyError(req, rc == kErrNotAFolder ? kErrOperationFailed : rc);
        Place next;
        // Each level is placed afresh from its rel, so the next mkdir acts in a real path checked
        // inside the volume.
        if (!placeFolder(findVXMount(vol), at.childRel(name), &next))
            return replyError(req, kErrOperationFailed);
        reply += vx::format(",{\"p\":%J,\"i\":\".d%xx%Lx\"}", next.rel.c_str(), vol, row);
        at = std::move(next);
    }
    // The dated folder must stand in the index: its id is what the client keeps.
    if (!row) return replyError(req, -90);
    mpPutStr(req->mp, reply);
    mpPutStr(req->mp, "]}\n");
    return 0;
}
