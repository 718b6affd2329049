/*
 * Serves the three volume commands: jmnt mounts a folder with vxMountFolder and replies with its
 * volume number, jumt unmounts by mount point, and jvol writes the volume listing. mountCommands
 * hands out the name-to-handler table.
 */
#include "mount_commands.h"

#include "errors.h"
#include "mount.h"

namespace {

int jmnt(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    uint32_t vol = 0;
    bool existed = false;
    int rc = vxMountFolder(*req->params, &vol, &existed);
    if (rc) return replyError(req, rc);
    // The reply carries status 0 and the volume number; "r":1 is added only when the folder was
    // already mounted.
    mpPutStrFmt(req->mp, "{%J:0,%J:%u%s}\n", "s", "v", vol, existed ? ",\"r\":1" : "");
    return 0;
}

int jumt(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    const char* m = plGetVal(req->params, "m");
    if (!m) return replyError(req, kErrNothingTodo);
    if (!deleteVXMount(m)) return replyError(req, kErrNoMountPoint);
    return replyError(req, 0);
}

int jvol(HTTPREQ* req) {
    mpPutStrFmt(req->mp, "{%J:0,", "s");
    lsVol(req->mp);
    mpPutStr(req->mp, "}\n");
    return 0;
}

}  // namespace

const std::vector<CommandImpl>& mountCommands() {
    static const std::vector<CommandImpl> table = {
        {"jmnt", jmnt},
        {"jumt", jumt},
        {"jvol", jvol},
    };
    return table;
}
