#include "share_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <strings.h>
#include <unordered_map>

#include "item_id.h"
#include "library_state.h"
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

// Share pages run the same few statements again and again: each thread
// keeps them prepared, for one database at a time (a volume's: for one
// mounting of it, which the caller's reference keeps open while it is used).
class CachedStatement {
public:
    VXSQL* get(sqlite3* db, uint64_t generation, const char* sql) {
        if (db_ != db || generation_ != generation) {
            db_ = nullptr;
            if (vxBeginSQL(&q_, db, "%s", sql) != 0) return nullptr;
            db_ = db;
            generation_ = generation;
        }
        return &q_;
    }

private:
    sqlite3* db_ = nullptr;
    uint64_t generation_ = 0;
    VXSQL q_;
};

struct ShareRow {
    std::string recipients, token, list, kind;
    int64_t count = 0;
};

// Every share page reads the same rows again and again. Each thread keeps
// what it read while the database it came from has not changed since: a
// connection's count of changed rows (sqlite3_total_changes64) moves with
// every insert, update and delete made through it, and this server writes
// its databases through no other connection. The count is taken before the
// read, so a write that comes between is never hidden.
template <typename Value>
class RowCache {
public:
    // The cache for db in its present state: emptied when db changed.
    void begin(sqlite3* db, uint64_t generation) {
        int64_t stamp = sqlite3_total_changes64(db);
        if (db != db_ || generation != generation_ || stamp != stamp_ || rows_.size() > kMaxRows) rows_.clear();
        db_ = db;
        generation_ = generation;
        stamp_ = stamp;
    }
    const Value* find(int64_t row) const {
        auto it = rows_.find(row);
        return it == rows_.end() ? nullptr : &it->second;
    }
    void put(int64_t row, Value v) { rows_[row] = std::move(v); }

private:
    static constexpr size_t kMaxRows = 1024;
    sqlite3* db_ = nullptr;
    uint64_t generation_ = 0;
    int64_t stamp_ = -1;
    std::unordered_map<int64_t, Value> rows_;
};

struct CachedShare {
    bool found = false;
    ShareRow row;
    bool hasEnd = false;
    int64_t end = 0;  // the earliest c + v of its si rows
};

// The share of that number (a row with recipients) and whether its lifetime
// has passed at `now`.
bool readShare(int64_t id, uint32_t now, ShareRow* row, bool* expired) {
    static thread_local RowCache<CachedShare> cache;
    static thread_local CachedStatement cached;
    const CachedShare* hit = nullptr;
    CachedShare read;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        cache.begin(vxDB, 0);
        hit = cache.find(id);
        if (!hit) {
            VXSQL* q = cached.get(vxDB, 0,
                                  "select t,a,l,j,k,(select min(c+v) from si where s=?2 and d=?3) from pls "
                                  "where i=?1 and t is not null and t!='';");
            if (!q) return false;
            q->reset();
            q->bindInt64(1, id);
            q->bindText(2, shareIdText(id));
            q->bindText(3, myDeviceId());
            if (vxStepSQL(q) == 1) {
                read.found = true;
                read.row.recipients = q->text(0);
                read.row.token = q->text(1);
                read.row.list = q->text(2);
                read.row.count = q->i64(3);
                read.row.kind = std::string(q->text(4)).substr(0, 7);
                read.hasEnd = !q->isNull(5);
                read.end = q->i64(5);
            }
            q->reset();
            cache.put(id, read);
            hit = &read;
        }
    }
    if (!hit->found) return false;
    *row = hit->row;
    *expired = shareTTL() != 0 && hit->hasEnd && hit->end < static_cast<int64_t>(now);
    return true;
}

struct CachedPath {
    bool found = false;
    bool folder = false;
    std::string path;
};

// The path of a row of a mounted volume (*path), when it exists (and, with
// `folder`, is a folder). The caller holds a reference to mt.
bool rowPath(VXMount* mt, int64_t row, bool folder, std::string* path) {
    static thread_local RowCache<CachedPath> cache;
    static thread_local CachedStatement cached;
    cache.begin(mt->db, mt->mountSeq);
    const CachedPath* hit = cache.find(row);
    CachedPath read;
    if (!hit) {
        VXSQL* q = cached.get(mt->db, mt->mountSeq, "select f,c from fi where i=?1;");
        if (!q) return false;
        q->reset();
        q->bindInt64(1, row);
        if (vxStepSQL(q) == 1) {
            read.found = true;
            read.path = q->text(0);
            read.folder = std::string_view(q->text(1)) == "d";
        }
        q->reset();
        cache.put(row, read);
        hit = &read;
    }
    if (!hit->found || (folder && !hit->folder)) return false;
    *path = hit->path;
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
    std::string itemPath, folderPath;
    // The root itself is no item inside a folder; a share of the root (path
    // "") holds everything else of its volume.
    if (!rowPath(mt.get(), item.row, false, &itemPath) || itemPath.empty()) return 0;
    for (int64_t row : folders) {
        if (!rowPath(mt.get(), row, true, &folderPath)) continue;
        if (folderPath.empty() || (itemPath.size() > folderPath.size() &&
                                   itemPath.compare(0, folderPath.size(), folderPath) == 0 &&
                                   itemPath[folderPath.size()] == '/'))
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
    bool expired = false;
    bool found = readShare(page.id, static_cast<uint32_t>(req->time), &row, &expired);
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
