/*
 * Handles the share commands a home server answers. Each command refuses a parameter holding NUL
 * or a field over its limit, then reads or writes pls rows under vxDBMutex with client text passed
 * only as bound values. Making a share (jss, jssg, jcs) runs readShareText, stores the pls row,
 * and calls vxRegisterShare after the lock is let go; replyRegistered turns that result into the
 * JSON reply. jst and jsd change the recipients of an existing share, jsl and jsq list rows that
 * have recipients, and forme checks an invitation against the si rows.
 */
#include "share_commands.h"

#include <cstring>
#include <mutex>
#include <string>

#include "console.h"
#include "errors.h"
#include "log.h"
#include "playlist_internal.h"
#include "playlist_list.h"
#include "playlist_record.h"
#include "resolve.h"
#include "sessions.h"
#include "share_msg.h"
#include "share_store.h"
#include "share_token.h"
#include "sql.h"
#include "strlist.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The request's time as the 64-bit value written to the c and m columns and into replies.
int64_t requestTime(const HTTPREQ* req) { return static_cast<int64_t>(req->time); }

// A missing parameter reads as "", so callers that must tell absent from empty use plGetVal
// instead.
std::string param(const HTTPREQ* req, const char* name) {
    const char* v = plGetVal(req->params, name);
    return v ? v : "";
}

// A parameter holding NUL would be cut short wherever it is read as C text:
// the request is refused whole (-3) instead.
bool anyParamHasNul(const HTTPREQ* req) {
    // A request with no parameter list passes; the later lookups then find every parameter
    // missing.
    if (!req->params) return false;
    for (const auto& [key, value] : req->params->items)
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return true;
    return false;
}

// 0 when text fits `max` bytes and holds no NUL, else its error code.
int checkField(std::string_view text, size_t max) {
    // NUL is tested before length, so a 300-byte name holding NUL gives kErrMalformedRequest, and
    // without NUL it gives kErrExceedMaxLength against kMaxNameField (255).
    if (text.find('\0') != std::string_view::npos) return kErrMalformedRequest;
    return text.size() > max ? kErrExceedMaxLength : 0;
}

// Recipients as given, without empty entries; each must fit what the
// registration server reads. 0, -20 when there is none, or the field's code.
int readRecipients(const HTTPREQ* req, std::string* out) {
    // The whole text is held to kMaxListLength first, then each entry to kMaxUserField; out is
    // cleared first, so it holds only this request's entries.
    std::string t = param(req, "t");
    if (int rc = checkField(t, kMaxListLength)) return rc;
    out->clear();
    for (std::string_view r : listEntries(t)) {
        if (r.size() > kMaxUserField) return kErrExceedMaxLength;
        addStrList(out, r);
    }
    // A "t" made only of separators yields no entries and so kErrIncompleteRequest.
    return out->empty() ? kErrIncompleteRequest : 0;
}

// The texts every new share takes from the request.
struct ShareText {
    // token is made here by genShareToken, never taken from the request.
    std::string recipients, name, message, client, extras, token;
    char kind = 'm';
};

// All fields are read before any is checked, and the first failing check's code is returned.
// extras is packed only when the caller passes true (jss and jcs); jssg passes false.
int readShareText(HTTPREQ* req, ShareText* s, bool extras) {
    if (int rc = readRecipients(req, &s->recipients)) return rc;
    s->name = param(req, "n");
    s->message = param(req, "m");
    s->client = param(req, "p");
    s->extras = extras ? packExtraParams(req) : "";
    if (int rc = checkField(s->name, kMaxNameField)) return rc;
    if (int rc = checkField(s->message, kMaxTextField)) return rc;
    if (int rc = checkField(s->client, kMaxTextField)) return rc;
    if (int rc = checkField(s->extras, kMaxTextField)) return rc;
    const char* k = plGetVal(req->params, "k");
    // "k" = "private" gives 'p', "k" = "x" gives 'm'. The k[0] test is needed because strchr also
    // matches the terminating NUL of "swp", so an empty "k" would otherwise pass.
    s->kind = k && k[0] && std::strchr("swp", k[0]) ? k[0] : 'm';
    // A nonzero "l" is handed to genShareToken; any failure there becomes kErrOperationFailed.
    return genShareToken(&s->token, pls2u(req->params, "l") != 0) == 0 ? 0 : kErrOperationFailed;
}

// The reply of a registration: 1 the share's id and token, -1 -43, 0 -17.
int replyRegistered(HTTPREQ* req, int registered, int64_t id, const std::string& token) {
    // In both failure cases the share row stays stored; only the reply reports the error.
    if (registered < 0) return replyError(req, kErrTimeout);
    if (registered == 0) return replyError(req, kErrOperationFailed);
    // An empty token gives only the plain status reply; jst passes "" because it makes no new
    // share.
    if (token.empty()) return replyError(req, 0);
    // The id goes out in hex after ".s": row 26 gives ".s1a".
    mpPutStrFmt(req->mp, "{\"s\":0,\"i\":\".s%Lx\",\"t\":%J}\n", id, token.c_str());
    return 0;
}

// Stores a new share; its number, 0 on failure.
int64_t insertShare(HTTPREQ* req, const ShareText& s, const std::string& list) {
    // ?2 fills both c and m with the request time, and j starts at 1. A failed insert returns 0,
    // which every caller refuses.
    std::string kind(1, s.kind);
    // The hold covers both the insert and vxLastInsertRowId, so no other insert can come between
    // them and change the id read.
    Lock l(vxDBMutex);
    if (doSqlExecArgs(vxDB, "insert into pls (n,c,m,d,l,j,k,t,s,a) values (?1,?2,?2,?3,?4,1,?5,?6,?7,?8);",
                      {s.name, requestTime(req), s.message, list, kind, s.recipients, s.client, s.token}) != 0)
        return 0;
    return vxLastInsertRowId(vxDB);
}

// The ids of "f" that name something that exists (each at most an entry long).
std::vector<std::string> acceptedIds(const char* f) {
    // Overlong entries and ids that vxCheckItemId rejects are dropped without an error, and a null
    // f reads as an empty list.
    std::vector<std::string> ids;
    for (std::string_view id : listEntries(f ? f : "")) {
        if (id.size() > kMaxEntryLength) continue;
        std::string text(id);
        if (vxCheckItemId(text.c_str())) ids.push_back(std::move(text));
    }
    return ids;
}

// Stores "f" as the share's list as given. Only its first entry is checked to exist, and "t" must
// be present before any other field is read.
int jss(HTTPREQ* req) {
    if (anyParamHasNul(req)) return replyError(req, kErrMalformedRequest);
    const char* f = plGetVal(req->params, "f");
    if (!f || !plGetVal(req->params, "t")) return replyError(req, kErrIncompleteRequest);
    if (int rc = checkField(f, kMaxListLength)) return replyError(req, rc);
    std::vector<std::string_view> entries = listEntries(f);
    // For f = ".fa,.fb" only ".fa" is looked up; an empty list, an overlong first entry or an
    // unknown one gives kErrItemNotFound.
    if (entries.empty() || entries[0].size() > kMaxEntryLength || !vxCheckItemId(std::string(entries[0]).c_str()))
        return replyError(req, kErrItemNotFound);
    ShareText s;
    if (int rc = readShareText(req, &s, true)) return replyError(req, rc);
    int64_t id = insertShare(req, s, f);
    if (id <= 0) return replyError(req, kErrOperationFailed);
    // The counts rise once the row is stored, whatever the registration below returns.
    updateShareCnt(f, +1);
    // The lock taken inside insertShare has been let go, so the registration server is told
    // without holding vxDBMutex.
    int registered = vxRegisterShare(req, s.recipients, shareIdText(id), s.token, s.name, s.message, s.extras);
    return replyRegistered(req, registered, id, s.token);
}

// One group of the accepted ids of "f" with "p0" ... "p9" as its properties;
// the registration server gets no extras and no counts change.
int jssg(HTTPREQ* req) {
    if (anyParamHasNul(req)) return replyError(req, kErrMalformedRequest);
    if (!plGetVal(req->params, "f") || !plGetVal(req->params, "t")) return replyError(req, kErrIncompleteRequest);
    std::vector<std::string> members = acceptedIds(plGetVal(req->params, "f"));
    if (members.empty()) return replyError(req, kErrItemNotFound);
    std::vector<std::pair<char, std::string>> properties;
    // Only the keys "p0" to "p9" qualify ("p10" and "px" do not), each as a pair of its digit and
    // its value.
    for (const auto& [key, value] : req->params->items)
        if (key.size() == 2 && key[0] == 'p' && key[1] >= '0' && key[1] <= '9') properties.emplace_back(key[1], value);
    // The built entry is checked against the list limit because the properties can make it longer
    // than "f" was.
    std::string list = makeGroupEntry(1, members, properties);
    if (int rc = checkField(list, kMaxListLength)) return replyError(req, rc);
    ShareText s;
    if (int rc = readShareText(req, &s, false)) return replyError(req, rc);
    int64_t id = insertShare(req, s, list);
    if (id <= 0) return replyError(req, kErrOperationFailed);
    int registered = vxRegisterShare(req, s.recipients, shareIdText(id), s.token, s.name, s.message, "");
    return replyRegistered(req, registered, id, s.token);
}

// Finds the cart row by its fixed name, or inserts one with j=0 and c=m=now. If both fail, id
// stays 0 and kErrOperationFailed goes back.
int jsc(HTTPREQ* req) {
    int64_t id = 0, changed = 0;
    {
        Lock l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQLArgs(&q, vxDB, "select i,m from pls where n=?1;", {shopping_cart_ps}) == 0 &&
            vxStepSQL(&q) == 1) {
            id = q.i64(0);
            changed = q.i64(1);
        } else if (doSqlExecArgs(vxDB, "insert into pls (n,c,m,j) values (?1,?2,?2,0);",
                                 {shopping_cart_ps, requestTime(req)}) == 0) {
            id = vxLastInsertRowId(vxDB);
            changed = requestTime(req);
        }
    }
    if (id <= 0) return replyError(req, kErrOperationFailed);
    // The cart goes out with ".p" before its hex id (row 5 gives ".p5") and with its last change
    // time.
    mpPutStrFmt(req->mp, "{\"s\":0,\"i\":\".p%Lx\",\"m\":%Ld}\n", id, changed);
    return 0;
}

// The cart becomes the share (its entries, count and number); the next jsc
// makes a new cart.
int jcs(HTTPREQ* req) {
    // Text is read and the token made before the lock, so a bad field refuses the request without
    // touching the cart.
    if (anyParamHasNul(req)) return replyError(req, kErrMalformedRequest);
    if (!plGetVal(req->params, "t")) return replyError(req, kErrIncompleteRequest);
    ShareText s;
    if (int rc = readShareText(req, &s, true)) return replyError(req, rc);
    int64_t id = 0;
    std::string list;
    {
        Lock l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQLArgs(&q, vxDB, "select i,l from pls where n=?1;", {shopping_cart_ps}) == 0 &&
            vxStepSQL(&q) == 1) {
            id = q.i64(0);
            list = q.text(1);
        }
        vxEndSQL(&q);
        // The emptiness test and the update share one hold of vxDBMutex, so the list counted
        // afterwards is the one that became the share.
        if (id <= 0 || listEntries(list).empty()) return replyError(req, kErrEmptyList);
        std::string kind(1, s.kind);
        // Renaming the row to the share's name is what makes the next jsc miss it by name and
        // insert a new cart.
        if (doSqlExecArgs(vxDB, "update pls set n=?1,m=?2,d=?3,k=?4,t=?5,s=?6,a=?7 where i=?8;",
                          {s.name, requestTime(req), s.message, kind, s.recipients, s.client, s.token, id}) != 0)
            return replyError(req, kErrOperationFailed);
    }
    // The counts rise from the list read under the lock, after the lock is let go.
    updateShareCnt(list, +1);
    int registered = vxRegisterShare(req, s.recipients, shareIdText(id), s.token, s.name, s.message, s.extras);
    return replyRegistered(req, registered, id, s.token);
}

// Adds recipients; every recipient given is told again (a repeated one's si
// row gets f = 3), with the message given or the stored one.
int jst(HTTPREQ* req) {
    if (anyParamHasNul(req)) return replyError(req, kErrMalformedRequest);
    // A non-positive row number and a missing "t" are both refused as incomplete.
    int64_t id = plsId2Id(plGetVal(req->params, "s"));
    if (id <= 0 || !plGetVal(req->params, "t")) return replyError(req, kErrIncompleteRequest);
    std::string given;
    if (int rc = readRecipients(req, &given)) return replyError(req, rc);
    const char* m = plGetVal(req->params, "m");
    if (m)
        if (int rc = checkField(m, kMaxTextField)) return replyError(req, rc);
    std::string name, recipients, message, token;
    {
        Lock l(vxDBMutex);
        VXSQL q;
        // Only rows with recipients are shares, so the cart and plain playlists are refused here.
        if (vxBeginSQLArgs(&q, vxDB, "select n,t,d,a from pls where i=?1 and t is not null and t!='';", {id}) != 0 ||
            vxStepSQL(&q) != 1)
            return replyError(req, kErrIncompleteRequest);
        name = q.text(0);
        recipients = q.text(1);
        message = q.text(2);
        token = q.text(3);
        vxEndSQL(&q);
        bool appended = false;
        // Every entry is offered to the stored list. Putting the call before || keeps addStrList
        // running for every entry even after appended is true.
        for (std::string_view r : listEntries(given)) appended = addStrList(&recipients, r) || appended;
        // The merged list is checked after merging, so additions that push it past kMaxListLength
        // refuse the request with nothing written.
        if (recipients.size() > kMaxListLength) return replyError(req, kErrExceedMaxLength);
        // m (last change) and t are written only when the list grew.
        if (appended)
            doSqlExecArgs(vxDB, "update pls set m=?1,t=?2 where i=?3;", {requestTime(req), recipients, id});
    }
    // Every given recipient is sent, not only the new ones, with the stored token. The message is
    // "m" when present, else the stored d column.
    int registered = vxRegisterShare(req, given, shareIdText(id), token, name, m ? m : message, "");
    // An empty token makes the reply the plain status, with no share in it.
    return replyRegistered(req, registered, id, "");
}

// Drops recipients ("t"), or the whole share (no "t", or every recipient
// named): the row goes, its counts go down, and the registration server is
// told for everyone at once.
int jsd(HTTPREQ* req) {
    if (anyParamHasNul(req)) return replyError(req, kErrMalformedRequest);
    int64_t id = plsId2Id(plGetVal(req->params, "s"));
    if (!plGetVal(req->params, "s")) return replyError(req, kErrIncompleteRequest);
    const char* t = plGetVal(req->params, "t");
    if (t)
        if (int rc = checkField(t, kMaxListLength)) return replyError(req, rc);
    // A present "s" that names no row gets the same plain status reply as a success.
    if (id <= 0) return replyError(req, 0);
    std::string list;
    bool found = false, deleted = false;
    {
        Lock l(vxDBMutex);
        std::string recipients;
        VXSQL q;
        if (vxBeginSQLArgs(&q, vxDB, "select t,l from pls where i=?1 and t is not null and t!='';", {id}) == 0 &&
            vxStepSQL(&q) == 1) {
            found = true;
            recipients = q.text(0);
            list = q.text(1);
        }
        vxEndSQL(&q);
        if (found && t) trimStrList(t, &recipients);
        // Recipients "a,b" with t = "a,b" leave none, so the row is deleted; t = "a" leaves "b",
        // and the row is updated instead.
        if (found && (!t || recipients.empty())) {
            deleted = doSqlExecArgs(vxDB, "delete from pls where i=?1;", {id}) == 0;
        } else if (found) {
            doSqlExecArgs(vxDB, "update pls set m=?1,t=?2 where i=?3;", {requestTime(req), recipients, id});
        }
    }
    // Counts and withdrawal come after the lock. A delete withdraws for every recipient with "",
    // while a partial removal names only the recipients in t.
    if (deleted) {
        updateShareCnt(list, -1);
        vxUnRegisterShare(req, "", shareIdText(id));
    } else if (found && !listEntries(t).empty()) {
        vxUnRegisterShare(req, t, shareIdText(id));
    }
    // Every request that gets past the checks gets the plain status, even when no share matched.
    return replyError(req, 0);
}

// Rows go out comma-separated in the order stepped, and each is written by putPLItemEx at the
// detail asked for.
void putRecords(VXPKT* mp, VXSQL* q, uint32_t detail) {
    for (bool first = true; vxStepSQL(q) == 1; first = false) {
        if (!first) mpPutUChar(mp, ',');
        putPLItemEx(0, mp, *q, detail);
    }
}

// Only rows with recipients are listed, which leaves out the cart and plain playlists.
int jsl(HTTPREQ* req) { return listPlaylists(req, "t is not null and t!=''"); }

// Shares whose list ("q" = "f") or recipients ("q" = "t") hold the text "t"
// as it stands: no pattern characters.
int jsq(HTTPREQ* req) {
    if (anyParamHasNul(req)) return replyError(req, kErrMalformedRequest);
    const char* what = plGetVal(req->params, "q");
    const char* text = plGetVal(req->params, "t");
    const char* sql = nullptr;
    // Only "q" = "f" or "t" chooses a statement. instr matches the bound text as a plain
    // substring, so "%" and "_" match only themselves.
    if (what && std::strcmp(what, "f") == 0)
        sql = "select * from pls where t is not null and t!='' and instr(l,?1)>0 order by i;";
    else if (what && std::strcmp(what, "t") == 0)
        sql = "select * from pls where t is not null and t!='' and instr(t,?1)>0 order by i;";
    if (!sql || !text) return replyError(req, kErrIncompleteRequest);
    if (int rc = checkField(text, kMaxListLength)) return replyError(req, rc);
    uint32_t detail = pls2u(req->params, "d");
    VXPKT* mp = req->mp;
    // The opening is written before the query, so a failed prepare still yields an empty list with
    // s=0.
    mpPutStr(mp, "{\"s\":0,\"l\":[");
    {
        Lock l(vxDBMutex);
        VXSQL q;
        if (vxBeginSQLArgs(&q, vxDB, sql, {std::string_view(text)}) == 0) putRecords(mp, &q, detail);
    }
    // The reply closes with the request time as "t".
    mpPutStrFmt(mp, "],\"t\":%Ld}\n", requestTime(req));
    return 0;
}

// The landing page of an invitation: the page of a share that was sent to
// that recipient with that token, else the refusal page.
int forme(HTTPREQ* req) {
    // All three texts must be present, and the device and recipient must fit their limits before
    // the lookup. The token is only compared, never stored, so its length is not checked.
    std::string device = param(req, "d"), token = param(req, "a"), recipient = param(req, "t");
    int64_t id = plsId2Id(plGetVal(req->params, "s"));
    bool hit = false;
    if (id > 0 && !device.empty() && !token.empty() && !recipient.empty() && checkField(device, kMaxIdField) == 0 &&
        checkField(recipient, kMaxUserField) == 0) {
        Lock l(vxDBMutex);
        VXSQL q;
        // Several si rows may match device, share and recipient; stepping stops at the first whose
        // token compares equal by shareTokenEqual.
        if (vxBeginSQLArgs(&q, vxDB, "select a from si where d=?1 and s=?2 and t=?3;",
                           {device, shareIdText(id), recipient}) == 0)
            while (!hit && vxStepSQL(&q) == 1) hit = shareTokenEqual(token, q.text(0));
    }
    if (hit) {
        req->page = ".sys/forme.php";
        return kServeNamedPage;
    }
    req->page = ".sys/invalidShareAccess.html";
    // Only the refusal page is flagged VXREQ_SYSPAGE.
    req->flags |= VXREQ_SYSPAGE;
    return kServeRefusalPage;
}

}  // namespace

const std::vector<CommandImpl>& shareCommands() {
    // The table is built on the first call and the same one is returned after.
    static const std::vector<CommandImpl> table = {
        {"jsc", jsc}, {"jss", jss}, {"jssg", jssg}, {"jcs", jcs}, {"jst", jst},
        {"jsd", jsd}, {"jsl", jsl}, {"jsq", jsq}, {"forme", forme},
    };
    return table;
}

// Exactly one word is needed, else the usage is logged. When vxNewSession returns nothing, "-" is
// printed in place of the id.
void addShareTestCommands() {
    vxRegTestCmd("session",
                 [](const std::vector<std::string>& words, const std::string&) {
                     if (words.size() != 1) return tlog("session <user>");
                     auto s = vxNewSession(words[0]);
                     tlog("session %s %s", words[0].c_str(), s ? s->id.c_str() : "-");
                 },
                 "make a session for a user and print its id");
}
