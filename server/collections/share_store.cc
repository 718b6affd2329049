/*
 * Keeps share bookkeeping: si rows per recipient, the share counts r of playlists and volume rows,
 * messages to the registration server, and expiry. vxRegisterShare stores each recipient's si row
 * first and sends that row number as the message's request number, then waits for its
 * acknowledgement before moving to the next recipient. keepsShareRows gates every si read and
 * write. expireShares collects and deletes rows under vxDBMutex, and lowers counts only after
 * releasing it.
 */
#include "share_store.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "cfg.h"
#include "item_id.h"
#include "library_state.h"
#include "log.h"
#include "mount.h"
#include "percent.h"
#include "playlist_list.h"
#include "sessions.h"
#include "share_msg.h"
#include "sql.h"
#include "svc_link.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// One deadline for all the messages of a registration.
constexpr auto kRegistrationTime = std::chrono::seconds(10);

// The role values of the framework: a registration server with mainServer 3
// keeps no si rows.
bool keepsShareRows() { return pcfgNumber("mainServer", 0) != 3; }

// The sharer: the session's user and nickname, or "" for both.
void sharerOf(const HTTPREQ* req, std::string* user, std::string* nick) {
    // Both are cleared first, so a request without a signed-in session yields "" for user and
    // nick.
    user->clear();
    nick->clear();
    if (!req->session || req->session->user.empty()) return;
    *user = req->session->user;
    if (VXUserPtr u = vxLookupUser(user->c_str(), 0, 0)) *nick = u->nick;
}

// The si row of (recipient, this device, share), updated for a repeated
// share or made. Its number, 0 when it could not be stored.
int64_t storeRecipientRow(const std::string& recipient, const std::string& shareId, const std::string& token,
                          const std::string& name, const std::string& message, const std::string& sharer,
                          const std::string& nick, const std::string& extras, int64_t now) {
    Lock l(vxDBMutex);
    std::string device = myDeviceId();
    VXSQL q;
    // A repeated share reuses the row of the same recipient, device and share. The update leaves
    // a, c and v as they were, so the lifetime still runs from the first share.
    if (vxBeginSQLArgs(&q, vxDB, "select i from si where t=?1 and d=?2 and s=?3;", {recipient, device, shareId}) ==
            0 &&
        vxStepSQL(&q) == 1) {
        int64_t row = q.i64(0);
        return doSqlExecArgs(vxDB, "update si set n=?1,u=?2,m=?3,f=3 where i=?4;", {name, now, message, row}) == 0
                   ? row
                   : 0;
    }
    // ?7 fills both c and u with now, and v takes the lifetime in force at this moment.
    if (doSqlExecArgs(vxDB,
                      "insert into si (t,d,s,a,n,v,c,u,m,r,o,p) values (?1,?2,?3,?4,?5,?6,?7,?7,?8,?9,?10,?11);",
                      {recipient, device, shareId, token, name, int64_t(shareTTL()), now, message, sharer, nick,
                       extras}) != 0)
        return 0;
    // vxDBMutex is still held, so no other locked insert can slip in before the rowid is read.
    return vxLastInsertRowId(vxDB);
}

// Adds `by` to r of one fi row of a mounted volume and of its combined copy.
void countItem(uint32_t vol, int64_t row, int by) {
    VXMountRef mt = findVXMount(vol);
    if (!mt || !mt->db) return;
    // The max(...,0) keeps counts from going negative: r null with by -1 gives 0.
    doSqlExecArgs(mt->db, "update fi set r=max(coalesce(r,0)+?1,0) where i=?2;", {int64_t(by), row});
    // The combined copy is keyed by volume and row, since row numbers repeat across volumes.
    doUpdateMaster("update fi set r=max(coalesce(r,0)+(%d),0) where v=%u and i=%Ld;", by, vol, row);
}

}  // namespace

// Lowercase hex, for example 26 gives ".s1a", the form parseSharePage reads back.
std::string shareIdText(int64_t id) { return vx::format(".s%Lx", id); }

// 259200 seconds is 72 hours.
uint32_t shareTTL() { return pcfgNumber("shareTTL", 259200); }

void updateShareCnt(std::string_view list, int by) {
    for (std::string_view e : listEntries(list)) {
        if (e.size() > kMaxEntryLength || e.size() < 3 || e[0] != '.') continue;
        if (e[1] == 'p') {
            int64_t id = 0;
            if (!parsePlaylistId(e, &id) || id <= 0) continue;
            // The lock is taken per entry, and ".f"/".d" rows go to the volume's own database
            // without it.
            Lock l(vxDBMutex);
            doSqlExecArgs(vxDB, "update pls set r=max(coalesce(r,0)+?1,0) where i=?2;", {int64_t(by), id});
        } else if (e[1] == 'f' || e[1] == 'd') {
            int64_t row = 0;
            if (uint32_t vol = fileId2vi(e, &row)) countItem(vol, row, by);
        }
    }
}

std::string packExtraParams(const HTTPREQ* req) {
    std::string out;
    if (!req->params) return out;
    // Only keys of exactly two characters are packed; for example p3 adds "&3" followed by its
    // encoded value.
    for (const auto& [key, value] : req->params->items)
        if (key.size() == 2 && key[0] == 'p' && key[1] >= '0' && key[1] <= '9') {
            out += '&';
            out += key[1];
            vx::percentEncodeTo(out, value);
        }
    return out;
}

int vxRegisterShare(HTTPREQ* req, std::string_view recipients, const std::string& shareId, const std::string& token,
                    const std::string& name, const std::string& message, const std::string& extras) {
    // One deadline covers every send, so later recipients get whatever time is left.
    auto deadline = std::chrono::steady_clock::now() + kRegistrationTime;
    ShareMsg m;
    sharerOf(req, &m.sharer, &m.nick);
    m.device = myDeviceId();
    m.shareId = shareId;
    m.token = token;
    m.name = name;
    m.message = message;
    m.extras = extras;
    VXUserConPtr con = vxGetUserCon(moskUser);
    int sent = 0;
    for (std::string_view r : listEntries(recipients)) {
        if (r.size() > kMaxUserField) continue;
        m.recipient = std::string(r);
        // When no si rows are kept, row is 0 and no message goes out for anyone.
        int64_t row = keepsShareRows() ? storeRecipientRow(m.recipient, shareId, token, name, message, m.sharer,
                                                           m.nick, extras, static_cast<int64_t>(req->time))
                                       : 0;
        // The row number must fit the 32-bit request number.
        if (row <= 0 || row > UINT32_MAX || !con) continue;
        m.reqNo = static_cast<uint32_t>(row);
        int rc = mpVXPduSend(con.get(), *putShareMsg(m), deadline);
        // Returning here leaves the earlier recipients' messages sent and their si rows stored.
        if (rc == kVXSendFailed) return 0;
        ++sent;
        int result = 0;
        // The answer to the POST holds the acknowledgement, or none will come.
        if (rc != kVXSendOk || !waitVXUserReqRC(con.get(), m.reqNo, &result)) {
            plog(1, "e,share,noack,%s,%u", shareId.c_str(), m.reqNo);
            return -1;
        }
    }
    // 0 also covers no connection and an empty recipient list.
    return sent ? 1 : 0;
}

void vxUnRegisterShare(HTTPREQ* req, std::string_view recipients, const std::string& shareId) {
    auto deadline = std::chrono::steady_clock::now() + kRegistrationTime;
    std::string device = myDeviceId();
    std::vector<std::string> who;
    for (std::string_view r : listEntries(recipients))
        if (r.size() <= kMaxUserField) who.emplace_back(r);
    // With no usable recipients, one empty name stands for all: one delete by share id and one
    // unshare message.
    bool all = who.empty();
    if (all) who.emplace_back();
    if (keepsShareRows()) {
        Lock l(vxDBMutex);
        for (const std::string& r : who)
            if (all) doSqlExecArgs(vxDB, "delete from si where d=?1 and s=?2;", {device, shareId});
            else doSqlExecArgs(vxDB, "delete from si where t=?1 and d=?2 and s=?3;", {r, device, shareId});
    }
    // Unshare messages go out whether or not si rows are kept, and send results are not checked.
    VXUserConPtr con = vxGetUserCon(moskUser);
    if (!con) return;
    for (const std::string& r : who) mpVXPduSend(con.get(), *putUnshareMsg({r, device, shareId}), deadline);
}

void expireShares(uint32_t now) {
    if (shareTTL() == 0) return;
    if (!keepsShareRows()) return;
    std::vector<std::string> lists;
    {
        Lock l(vxDBMutex);
        std::vector<std::string> ids;
        VXSQL q;
        // Each row's end is its creation time plus its lifetime; each expired share id is listed
        // once.
        if (vxBeginSQLArgs(&q, vxDB, "select distinct s from si where (c+v)<?1;", {int64_t(now)}) == 0)
            while (vxStepSQL(&q) == 1) ids.emplace_back(q.text(0));
        // The select is finished before the deletes below use the same database.
        vxEndSQL(&q);
        for (const std::string& s : ids) {
            int64_t id = plsId2Id(s.c_str());
            VXSQL row;
            if (id > 0 &&
                vxBeginSQLArgs(&row, vxDB, "select l from pls where i=?1 and t is not null and t!='';", {id}) == 0 &&
                vxStepSQL(&row) == 1) {
                lists.emplace_back(row.text(0));
                vxEndSQL(&row);
                doSqlExecArgs(vxDB, "delete from pls where i=?1 and t is not null and t!='';", {id});
            }
            // si rows are deleted even when no matching pls row was found.
            doSqlExecArgs(vxDB, "delete from si where s=?1;", {s});
            plog(1, "share,expired,%s", s.c_str());
        }
    }
    // Runs after the lock is released; updateShareCnt locks per entry itself.
    for (const std::string& l : lists) updateShareCnt(l, -1);
}
