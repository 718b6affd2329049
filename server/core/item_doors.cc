#include "item_doors.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "command.h"
#include "errors.h"
#include "resolve.h"
#include "sessions.h"

namespace {

ItemDoorHooks hooks;

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool sendJsonReply(HTTPREQ* req) {
    vxSendHTTPJSonHeader(req, static_cast<int64_t>(req->mp->size()));
    mpVXPKTSend(req, req->mp);
    return true;
}

const char* const kStreamValues[] = {"m3u8g", "m3u8", "ts", "dts", "j.m3u8", "j.sub", "ja.m3u8",
                                     "j.mp3", "j.mp4", "j.pmp4", "j.ts", "ja.ts", "j.flv"};

bool isStreamValue(const char* j) {
    for (const char* v : kStreamValues)
        if (std::strcmp(v, j) == 0) return true;
    return false;
}

// The extension after the last '.' of the file name, as written.
std::string extensionOf(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

int fileStatus(HTTPREQ* req, const std::string& path) {
    req->mp->clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        replyError(req, kErrFileNotFound);
    } else {
        mpPutStrFmt(req->mp, "{%J:0,%J:%Lu", "s", "l", static_cast<uint64_t>(st.st_size));
        if (pls2u(req->params, "d") > 1 && extensionOf(path) == "mp4" && hooks.probeJson) {
            VXPKT probe;
            if (hooks.probeJson(path, &probe)) {
                mpPutStrFmt(req->mp, ",%J:", "p");
                mpPutStr(req->mp, probe.data);
            }
        }
        mpPutStr(req->mp, "}\n");
    }
    sendJsonReply(req);
    return 0;
}

// A library file goes out on the page's own origin. One that a browser would
// run as a document with script (HTML, SVG, XML) gets a sandbox: no script,
// no origin; a script file goes out as text, which the browser will not run
// (nosniff). So a file in a shared folder cannot act as the web client.
int serveItself(HTTPREQ* req) {
    req->extraHeaders += "X-Content-Type-Options: nosniff\r\n";
    const char* type = req->contentType ? req->contentType : vxContentTypeForExt(req->pageExt);
    if (std::strstr(type, "javascript")) req->contentType = type = httpConstContentText;
    if (std::strstr(type, "html") || std::strstr(type, "svg") || std::strstr(type, "xml"))
        req->extraHeaders += "Content-Security-Policy: sandbox\r\n";
    return 1;
}

}  // namespace

void setItemDoorHooks(const ItemDoorHooks& h) { hooks = h; }

int myFileHandler(HTTPREQ* req, const char* page) {
    if (page[0] != '.' || !page[1] || !isHex(page[2])) return -1;
    char kind = page[1];
    if (kind == 'f' || kind == 'a') {
        std::string path = vxFindFilePathByFileID(req, page);
        if (path.empty()) return -1;
        req->pageWithPath = path;
        const char* j = req->params ? plGetVal(req->params, "j") : nullptr;
        if (!j) return serveItself(req);
        if (std::strcmp(j, "s") == 0) return fileStatus(req, path);
        if (std::strcmp(j, "f") == 0) {
            req->mp->clear();
            if (kind == 'f') {
                if (hooks.itemRecord) hooks.itemRecord(req, page, req->mp);
                else jerr(req, kErrNotSupported);
            }
            mpPutUChar(req->mp, '\n');
            sendJsonReply(req);
            return 0;
        }
        if (isStreamValue(j)) {
            req->mp->clear();
            if (hooks.streamCommand) hooks.streamCommand(req, j, page);
            else replyError(req, kErrNotSupported);
            // A streamed reply was sent by the command itself.
            if (!req->headerSent) vxOutInternalPage(req);
            return 0;
        }
        return serveItself(req);
    }
    if (kind == 'd') {
        req->mp->clear();
        if (hooks.folderListing) {
            hooks.folderListing(req, page, req->mp);
        } else if (vxFindDirPathByID(page, nullptr).empty()) {
            return -1;
        } else {
            jerr(req, kErrNotSupported);
        }
        mpPutUChar(req->mp, '\n');
        sendJsonReply(req);
        return 0;
    }
    return -1;
}

const char* myHttpFindPageHandler(HTTPREQ* req) {
    const std::string& p = req->page;
    if (p.empty() || p[0] != '.') return nullptr;
    char kind = p.size() > 1 ? p[1] : 0;
    if (kind == 's') {
        if (p.size() < 3 || !isHex(p[2])) {
            req->flags |= VXREQ_DENIED;  // answered with the refusal page, as every refused share page
            return nullptr;
        }
        req->pageType = 0;
        vxSetContentTypeByExt(req, p);
        const char* page = hooks.sharePage ? hooks.sharePage(req) : nullptr;
        if (!page) {
            req->flags |= VXREQ_DENIED;
            return nullptr;
        }
        vxHttpParseParams(req);
        return page;
    }
    // Album pictures (".a", written into every song's record) are items too:
    // without them here they would be looked for in the web folder.
    if (kind == 'f' || kind == 'd' || kind == 'p' || kind == 'a') {
        // A cookie alone proves nothing: the session it names must be live.
        if (vxSessionTTL() != 0 && !req->session) {
            req->flags |= VXREQ_NOSESSION;
            req->pageType = 1;
            return p.c_str();
        }
        req->pageType = 0;
        vxSetContentTypeByExt(req, p);
        vxHttpParseParams(req);
        return p.c_str();
    }
    return nullptr;
}

int myFilesVXMsgHandler(int op, VXPKT* mp, VXCon* con) {
    if (op != 16 && op != 17) return 0;
    if (hooks.shareMessage) hooks.shareMessage(op, mp, con);
    return 1;
}
