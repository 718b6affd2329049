// The commands that change playlists: jpc, jpm, jpx, jpa, jpag, jpd, jpe, jpr.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "log.h"
#include "playlist_internal.h"
#include "playlist_list.h"
#include "resolve.h"
#include "sql.h"
#include "strlist.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

int64_t requestTime(const HTTPREQ* req) { return static_cast<int64_t>(req->time); }

// jpc keeps "p", "s", "t" and "w"; jpm only "p", "s" and "w". Anything else,
// and no letter, is "m". The first character is the letter.
char kindLetter(const char* k, const char* allowed) {
    return k && k[0] && std::strchr(allowed, k[0]) ? k[0] : 'm';
}

// The list and count of a playlist. REQUIRES: vxDBMutex held. False when
// there is no such row.
struct StoredList {
    std::string list;
    int64_t count = 0;
};
bool readList(int64_t id, StoredList* out) {
    std::string sql = vx::format("select l,j from pls where i=%Ld;", id);
    return doSqlScanf(vxDB, sql.c_str(), "sI", &out->list, &out->count) != 0;
}

// Calls fn for every id of a ","-separated parameter that is short enough
// to be an entry and names something that exists.
template <typename Fn>
void forEachAcceptedId(const char* ids, Fn fn) {
    for (std::string_view id : listEntries(ids)) {
        if (id.size() > kMaxEntryLength) continue;
        std::string text(id);
        if (vxCheckItemId(text.c_str())) fn(text);
    }
}

// "i" must name a playlist and `other` be given, else -20.
bool hasTarget(const HTTPREQ* req, const char* other, int64_t* id) {
    *id = playlistIdOf(req);
    return *id > 0 && plGetVal(req->params, other);
}

}  // namespace

int jpc(HTTPREQ* req) {
    const char* name = plGetVal(req->params, "n");
    if (!name) return replyError(req, kErrIncompleteRequest);
    const char* d = plGetVal(req->params, "d");
    char kind = kindLetter(plGetVal(req->params, "k"), "pstw");
    int64_t id = 0;
    {
        Lock l(vxDBMutex);
        if (doSqlExec(vxDB, "insert into pls (n,c,m,d,j,k) values ('%Q',%Ld,%Ld,'%Q',0,'%c');", name,
                      requestTime(req), requestTime(req), d ? d : "", kind) == 0)
            id = vxLastInsertRowId(vxDB);
    }
    if (id <= 0) return replyError(req, kErrOperationFailed);
    mpPutStrFmt(req->mp, "{\"s\":0,\"i\":\".p%Lx\"}\n", id);
    return 0;
}

// A kind other than "m" is fixed once set: the whole change is refused (-19)
// when it would alter one, so a refused request stores nothing.
int jpm(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    int64_t id = playlistIdOf(req);
    if (id == 0) return replyError(req, kErrListNotFound);
    const char* name = plGetVal(req->params, "n");
    const char* d = plGetVal(req->params, "d");
    const char* k = plGetVal(req->params, "k");
    Lock l(vxDBMutex);
    std::string current;
    std::string sql = vx::format("select k from pls where i=%Ld;", id);
    if (!doSqlScanf(vxDB, sql.c_str(), "s", &current)) return replyError(req, 0);
    char kind = kindLetter(k, "psw");
    bool setKind = k && (current.empty() || current == "m");
    if (k && !setKind && current != std::string(1, kind)) return replyError(req, kErrNotAllowed);
    if (name) doSqlExec(vxDB, "update pls set n='%Q',m=%Ld where i=%Ld;", name, requestTime(req), id);
    if (d) doSqlExec(vxDB, "update pls set d='%Q',m=%Ld where i=%Ld;", d, requestTime(req), id);
    if (setKind) doSqlExec(vxDB, "update pls set k='%c',m=%Ld where i=%Ld;", kind, requestTime(req), id);
    return replyError(req, 0);
}

int jpx(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    if (int64_t id = playlistIdOf(req)) {
        Lock l(vxDBMutex);
        doSqlExec(vxDB, "delete from pls where i=%Ld;", id);
    }
    return replyError(req, 0);
}

int jpa(HTTPREQ* req) {
    int64_t id;
    if (!hasTarget(req, "f", &id)) return replyError(req, kErrIncompleteRequest);
    std::vector<std::string> kept;
    forEachAcceptedId(plGetVal(req->params, "f"), [&](std::string& e) { kept.push_back(std::move(e)); });
    if (kept.empty()) return replyError(req, kErrFileNotFound);

    Lock l(vxDBMutex);
    StoredList s;
    if (!readList(id, &s)) return replyError(req, kErrListNotFound);
    // Stray separators of an older list go, so the length is what is kept.
    std::string list = joinEntries(listEntries(s.list));
    bool appended = false;
    for (const std::string& e : kept)
        if (addStrList(&list, e)) {
            appended = true;
            ++s.count;
        }
    if (list.size() > kMaxListLength) {
        plog(1, "%s,e,l:%d,j:%d", "jpa", static_cast<int>(list.size()), static_cast<int>(s.count));
        return replyError(req, kErrExceedMaxLength);
    }
    if (appended) {
        doSqlExec(vxDB, "update pls set m=%Ld,l='%Q',j=%Ld where i=%Ld;", requestTime(req), list.c_str(),
                  s.count, id);
        plog(2, "%s,update,l:%d,j:%d", "jpa", static_cast<int>(list.size()), static_cast<int>(s.count));
    }
    return replyError(req, 0);
}

// The group's properties are the parameters "p0" to "p9"; a digit given
// twice counts once (the first), as a group writes each as one member.
int jpag(HTTPREQ* req) {
    int64_t id;
    if (!hasTarget(req, "f", &id)) return replyError(req, kErrIncompleteRequest);
    std::vector<std::string> members;
    forEachAcceptedId(plGetVal(req->params, "f"), [&](std::string& e) { members.push_back(std::move(e)); });
    std::vector<std::pair<char, std::string>> properties;
    for (const auto& [key, value] : req->params->items)
        if (key.size() == 2 && key[0] == 'p' && key[1] >= '0' && key[1] <= '9') properties.emplace_back(key[1], value);

    Lock l(vxDBMutex);
    StoredList s;
    if (!readList(id, &s)) return replyError(req, kErrListNotFound);
    if (members.empty()) return replyError(req, 0);
    std::string group = makeGroupEntry(computeGroupIdFromList(s.list), members, properties);
    // An emptied list ("") takes the group as its only entry, as an absent one does.
    std::string list = joinEntries(listEntries(s.list));
    if (!list.empty()) list += ',';
    list += group;
    doSqlExec(vxDB, "update pls set m=%Ld,l='%Q',j=%Ld where i=%Ld;", requestTime(req), list.c_str(), s.count + 1,
              id);
    return replyError(req, 0);
}

// Entries are named by their keys (entryKey): a group by its ".g<n>", a file
// with or without the extension a listing shows. The count goes down by what
// was removed.
int jpd(HTTPREQ* req) {
    int64_t id;
    if (!hasTarget(req, "f", &id)) return replyError(req, kErrIncompleteRequest);
    std::vector<std::string_view> drop;
    const char* f = plGetVal(req->params, "f");
    for (std::string_view e : listEntries(f)) drop.push_back(entryKey(e));

    Lock l(vxDBMutex);
    StoredList s;
    if (!readList(id, &s)) return replyError(req, kErrListNotFound);
    std::vector<std::string_view> entries = listEntries(s.list);
    size_t before = entries.size();
    std::erase_if(entries, [&](std::string_view e) {
        return std::find(drop.begin(), drop.end(), entryKey(e)) != drop.end();
    });
    int64_t removed = static_cast<int64_t>(before - entries.size());
    if (removed > 0)
        doSqlExec(vxDB, "update pls set m=%Ld,l='%Q',j=%Ld where i=%Ld;", requestTime(req),
                  joinEntries(entries).c_str(), std::max<int64_t>(0, s.count - removed), id);
    return replyError(req, 0);
}

int jpe(HTTPREQ* req) {
    int64_t id = playlistIdOf(req);
    if (id == 0) return replyError(req, kErrIncompleteRequest);
    Lock l(vxDBMutex);
    doSqlExec(vxDB, "update pls set m=%Ld,l='',j=0 where i=%Ld;", requestTime(req), id);
    return replyError(req, 0);
}

// Reorders a list. "r" holds moves "<entry>:<position>" joined by ",",
// applied in order: the entry (named as in jpd: a group by ".g<n>", a file
// with or without its extension) is taken out and put back so that it
// stands at <position>, counted from 1 as jpg counts entries; a position past
// the end puts it last. "r=.f1x2a:1,.g1:3" first moves .f1x2a to the top,
// then group 1 to third place. Moves naming no entry, without a position or
// with position 0 are skipped. The count does not change.
int jpr(HTTPREQ* req) {
    int64_t id;
    if (!hasTarget(req, "r", &id)) return replyError(req, kErrIncompleteRequest);
    std::vector<ListMove> moves = parseMoves(plGetVal(req->params, "r"));

    Lock l(vxDBMutex);
    StoredList s;
    if (!readList(id, &s)) return replyError(req, kErrListNotFound);
    std::vector<std::string_view> entries = listEntries(s.list);
    int moved = 0;
    for (const ListMove& m : moves) moved += plReorder(&entries, entryKey(m.entry), m.position);
    if (moved)
        doSqlExec(vxDB, "update pls set m=%Ld,l='%Q' where i=%Ld;", requestTime(req), joinEntries(entries).c_str(),
                  id);
    return replyError(req, 0);
}
