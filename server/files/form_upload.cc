// jup: a multipart form that the framework receives whole into its upload
// folder first; its file part is then put into the destination folder.
#include <fcntl.h>

#include "confine.h"
#include "file_calls.h"
#include "files.h"
#include "files_internal.h"
#include "index_follow.h"
#include "log.h"
#include "names.h"

namespace {

// Puts a received file under `name` in `folder`: flushed first, then
// renamed over any older file of that name (across file systems through a
// hidden copy beside it), so the name never shows a half file.
bool deposit(const std::string& received, const Place& folder, const std::string& name) {
    os::Fd fd(os::openFile(received, O_RDONLY | O_NOFOLLOW));
    // The framework keeps its received files private; in the owner's
    // folder the file is an ordinary one.
    if (!fd || !os::setFileMode(fd.get(), 0644) || os::syncData(fd.get()) != 0) return false;
    fd.close();
    std::string target = folder.dir + "/" + name;
    if (os::lstatFile(target).isDir) return false;
    return vxRename(received, target);
}

}  // namespace

int jup(HTTPREQ* req) {
    if (!isMultipartForm(req)) return 4;
    HttpParts parts;
    if (httpHandleMParts(req, &parts) != 0) return 4;
    const HttpPart* d = parts.find("d");
    if (!d || d->isFile) return replyText(req, "missing dest", httpConstContentText);
    Place folder;
    if (!resolveFolder(d->value.c_str(), &folder)) return replyText(req, "destination not found", httpConstContentText);
    const HttpPart* file = parts.find("file");
    if (!file || !file->isFile || !clientNameOk(file->sentFileName) ||
        !deposit(file->value, folder, file->sentFileName)) {
        plog(2, "w,files,jup,0x%x,deposit,%s", vxHttpConTrack(req), file ? file->sentFileName.c_str() : "");
        return replyText(req, "deposit failed", httpConstContentText);
    }
    reindexFile(folder.mt.get(), folder.childRel(file->sentFileName));
    return replyText(req, "ok", httpConstContentText);
}
