#include "file_commands.h"

#include <mutex>
#include <set>
#include <string>

#include "confine.h"
#include "errors.h"
#include "files_internal.h"

const char* param(const HTTPREQ* req, const char* name) { return req->params ? plGetVal(req->params, name) : nullptr; }

const std::string* paramText(const HTTPREQ* req, const char* name) {
    if (!req->params) return nullptr;
    for (const auto& [key, value] : req->params->items)
        if (key == name) return &value;
    return nullptr;
}

int replyText(HTTPREQ* req, const char* text, const char* type) {
    req->contentType = type;
    mpPutStr(req->mp, text);
    return 0;
}

bool isMultipartForm(const HTTPREQ* req) {
    return req->hasContentLength && req->reqContentType == httpConstContentMultipartFormData;
}

namespace {

// The locked paths (vflocks): kept until the server stops. No operation
// consults them yet; clients read their own locks back.
std::mutex locksMutex;
std::set<std::string> vflocks;

// jtr: takes anything, answers nothing at all.
int jtr(HTTPREQ* req) {
    vxSendHTTPHeader(req, 0);
    return 0;
}

// jsa and jsm: registered for clients that send them; only a newline.
int newlineOnly(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    mpPutStr(req->mp, "\n");
    return 0;
}

}  // namespace

int jlc(HTTPREQ* req) {
    const char* id = param(req, "f");
    Place item;
    if (!id || !resolveItem(id, &item)) return replyError(req, kErrFileNotFound);
    std::lock_guard<std::mutex> l(locksMutex);
    if (!vflocks.insert(item.path()).second) return replyError(req, kErrAlreadyLocked);
    return replyError(req, 0);
}

const std::vector<CommandImpl>& fileCommands() {
    static const std::vector<CommandImpl> table = {
        {"jil", jil}, {"jwr", jwr}, {"mup", mup}, {"jup", jup}, {"jmk", jmk}, {"jrm", jrm},
        {"jrn", jrn}, {"jcp", jcp}, {"jlc", jlc}, {"jtr", jtr}, {"jsa", newlineOnly}, {"jsm", newlineOnly},
    };
    return table;
}
