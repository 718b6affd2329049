/*
 * Serves a video's stored subtitle archive as the response body. It handles both the j.sub command
 * with an f parameter and the item form, where the id arrives directly.
 */
#include "sub_command.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "errors.h"
#include "tfiles.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

int sendArchive(HTTPREQ* req, const char* f) {
    std::string archive, video;
    // A null f and a video with no archive of that suffix both get the file-not-found reply.
    if (!f || !getTFileForVideo(f, nullptr, "_sub.archive", &archive, &video, nullptr))
        return replyError(req, kErrFileNotFound);
    std::unique_ptr<FILE, FileCloser> fp(std::fopen(archive.c_str(), "rbe"));
    struct stat st;
    // Anything other than a regular file, such as a folder, is refused even when it opens.
    if (!fp || ::fstat(fileno(fp.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return replyError(req, kErrOperationFailed);
    req->contentType = httpConstContentSubtitle;
    // The stream stays open until fp goes out of scope after the send.
    vxHttpSendFP(req, fp.get());
    return 0;
}

int doJSub(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    return sendArchive(req, req->params ? plGetVal(req->params, "f") : nullptr);
}

}  // namespace

const std::vector<CommandImpl>& subtitleCommands() {
    static const std::vector<CommandImpl> table = {{"j.sub", doJSub}};
    return table;
}

int subtitleStreamCommand(HTTPREQ* req, const char* name, const char* id) {
    if (std::strcmp(name, "j.sub") != 0) return -1;
    return sendArchive(req, id);
}
