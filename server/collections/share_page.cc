#include "share_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "item_id.h"
#include "log.h"
#include "mount.h"
#include "playlist_commands.h"
#include "playlist_list.h"
#include "playlist_record.h"
#include "sessions.h"
#include "share_store.h"
#include "share_token.h"
#include "sql.h"

namespace {

constexpr size_t kMaxIdLength = 31;
constexpr size_t kMaxFolderEntry = 63;

struct ShareRow {
    std::string recipients, token, list, kind;
    int64_t count = 0;
};

// The share of that number: a row with recipients. REQUIRES: vxDBMutex.
bool readShare_(int64_t id, ShareRow* row) {
    VXSQL q;
    if (vxBeginSQLArgs(&q, vxDB, "select t,a,l,j,k from pls where i=?1 and t is not null and t!='';", {id}) != 0 ||
        vxStepSQL(&q) != 1)
        return false;
    row->recipients = q.text(0);
    row->token = q.text(1);
    row->list = q.text(2);
    row->count = q.i64(3);
    row->kind = std::string(q.text(4)).substr(0, 7);
    return true;
}

// Sends a listing written into req->mp as HTML, at once.
void sendListing(HTTPREQ* req) {
    mpPutUChar(req->mp, '\n');
    htmlSafeJson(&req->mp->data);
    req->contentType = httpConstContentHTML;
    req->extraHeaders += "X-Content-Type-Options: nosniff\r\n";
    vxOutInternalPage(req);
}

void writeShareListing(HTTPREQ* req, int64_t id, const ShareRow& row) {
    uint32_t detail = pls2u(req->params, "d");
    VXPKT* mp = req->mp;
    mp->clear();
    mpPutStr(mp, "{\"s\":0,\"l\":[");
    {
        PlaylistBeingWritten self(id);
        int count = 0;
        for (std::string_view e : listEntries(row.list)) {
            putFIItemEx(1, detail == 3 ? 1 : 0, mp, e, detail, &count);
            if (detail == 3 && count) break;
        }
    }
    mpPutStrFmt(mp, "],\"j\":%Ld,\"k\":%J}", row.count, row.kind.c_str());
    sendListing(req);
}

// The page to serve, kept in the request (it must outlive the finder's call).
const char* servePage(HTTPREQ* req, std::string_view page) {
    if (page.size() >= sizeof req->buf) return nullptr;
    std::memcpy(req->buf, page.data(), page.size());
    req->buf[page.size()] = 0;
    return req->buf;
}

const char* refuse(const char* why, int64_t id) {
    plog(2, "w,share,refused,%s,.s%Lx", why, id);
    return nullptr;
}

}  // namespace

int containVXDir(const char* itemId, std::string_view list) {
    ItemId item;
    if (!itemId || !parseItemId(itemId, &item) || (item.kind != 'f' && item.kind != 'd')) return 0;
    std::vector<int64_t> folders;
    forEachListMember(list, [&](std::string_view e) {
        ItemId f;
        if (e.size() <= kMaxFolderEntry && e.substr(0, 2) == ".d" && parseItemId(e, &f) && f.vol == item.vol)
            folders.push_back(f.row);
        return false;
    });
    if (folders.empty()) return 0;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt || !mt->db) return 0;
    auto shared = [&](int64_t row) { return std::find(folders.begin(), folders.end(), row) != folders.end(); };
    std::string path;
    {
        VXSQL q;
        if (vxBeginSQLArgs(&q, mt->db, "select f from fi where i=?1;", {item.row}) != 0 || vxStepSQL(&q) != 1)
            return 0;
        path = q.text(0);
    }
    if (path.empty()) return 0;  // the root itself is no item inside a folder
    if (shared(mt->rootId.load())) return 1;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        VXSQL q;
        std::string_view parent(path.data(), slash);
        if (vxBeginSQLArgs(&q, mt->db, "select i from fi where f=?1 and c='d';", {parent}) == 0 && vxStepSQL(&q) == 1 &&
            shared(q.i64(0)))
            return 1;
    }
    return 0;
}

int vxVXSessionUser(const HTTPREQ* req, std::string_view recipients) {
    if (!req->session || req->session->user.empty()) return 0;
    const std::string& user = req->session->user;
    for (std::string_view r : listEntries(recipients))
        if (r.size() == user.size() && strncasecmp(r.data(), user.data(), r.size()) == 0) return 1;
    return 0;
}

void htmlSafeJson(std::string* json) {
    std::string out;
    out.reserve(json->size());
    for (char c : *json) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    json->swap(out);
}

const char* vxValidateShareAccess(HTTPREQ* req) {
    SharePagePath page;
    if (!parseSharePage(req->page, &page)) return refuse("path", 0);
    ShareRow row;
    bool found, expired = false;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        found = readShare_(page.id, &row);
        if (found) expired = shareExpired_(page.id, static_cast<uint32_t>(req->time));
    }
    if (!found || !shareTokenEqual(page.token, row.token)) return refuse("token", page.id);
    if (expired) return refuse("expired", page.id);
    if (page.token[0] == 'p' && !vxVXSessionUser(req, row.recipients)) return refuse("private", page.id);
    if (row.list.empty()) return refuse("empty", page.id);
    if (!req->params) vxHttpParseParams(req);
    if (page.rest.empty()) {
        writeShareListing(req, page.id, row);
        return "";
    }
    std::string_view rest = page.rest;
    if (rest.substr(0, 2) == ".p") {
        size_t slash = rest.find('/');
        std::string_view playlist = rest.substr(0, slash);
        if (playlist.size() > kMaxIdLength || !listHasEntry(row.list, playlist)) return refuse("playlist", page.id);
        int64_t pid = plsId2Id(std::string(playlist).c_str());
        if (pid <= 0) return refuse("playlist", page.id);
        if (slash == std::string_view::npos || slash + 1 == rest.size()) {
            req->mp->clear();
            dopls(req, pid);
            sendListing(req);
            return "";
        }
        std::string_view item = rest.substr(slash + 1);
        std::string plist;
        {
            std::lock_guard<std::recursive_mutex> l(vxDBMutex);
            VXSQL q;
            if (vxBeginSQLArgs(&q, vxDB, "select l from pls where i=?1;", {pid}) == 0 && vxStepSQL(&q) == 1)
                plist = q.text(0);
        }
        if (!listHasEntry(plist, item)) return refuse("item", page.id);
        return servePage(req, item);
    }
    if (rest[0] == '.' && (listHasEntry(row.list, rest) || containVXDir(std::string(rest).c_str(), row.list)))
        return servePage(req, rest);
    return refuse("item", page.id);
}
