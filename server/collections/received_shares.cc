#include "received_shares.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "cfg.h"
#include "client_sql.h"
#include "errors.h"
#include "log.h"
#include "percent.h"
#include "pstr.h"
#include "sessions.h"
#include "share_msg.h"
#include "sql.h"
#include "utf8.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr size_t kMaxNickPart = 63;
constexpr size_t kMaxExtra = 255;
constexpr const char* kSIColumns = "s,v,c,u,f,n,a,d,m,r,o,p";

ReceivedShareHooks hooks;

bool registrationRole() { return pcfgNumber("vxRegServer", 0) != 0; }
bool keepsRows() { return pcfgNumber("mainServer", 0) != 3; }

// The row of a statement that selected kSIColumns.
SIRow siRow(const VXSQL& q) {
    SIRow r;
    r.s = q.text(0);
    r.v = q.i64(1);
    r.c = q.i64(2);
    r.u = q.i64(3);
    r.f = q.i64(4);
    r.n = q.text(5);
    r.a = q.text(6);
    r.d = q.text(7);
    r.m = q.text(8);
    r.r = q.text(9);
    r.o = q.text(10);
    r.p = q.text(11);
    return r;
}

void putString(std::string& out, const char* name, const std::string& value) {
    out += vx::format(",\"%s\":%J", name, value.c_str());
}

}  // namespace

void splitNick(const std::string& nick, std::string* first, std::string* last) {
    size_t semi = nick.find(';');
    *first = std::string(vx::utf8Head(std::string_view(nick).substr(0, semi), kMaxNickPart));
    *last = semi == std::string::npos ? "" : std::string(vx::utf8Head(std::string_view(nick).substr(semi + 1), kMaxNickPart));
}

std::string putSIItem(const SIRow& row) {
    std::string out = vx::format("{\"i\":%J,\"v\":%lld,\"c\":%lld,\"u\":%lld,\"f\":%lld", row.s.c_str(),
                                 static_cast<long long>(row.v), static_cast<long long>(row.c),
                                 static_cast<long long>(row.u), static_cast<long long>(row.f));
    putString(out, "n", row.n);
    putString(out, "t", row.a);
    putString(out, "d", row.d);
    putString(out, "m", row.m);
    putString(out, "r", row.r);
    std::string first, last;
    splitNick(row.o, &first, &last);
    putString(out, "fn", first);
    putString(out, "ln", last);
    std::string_view extras = row.p;
    while (!extras.empty()) {
        size_t amp = extras.find('&');
        std::string_view part = extras.substr(0, amp);
        extras = amp == std::string_view::npos ? std::string_view() : extras.substr(amp + 1);
        if (part.empty() || part[0] < '0' || part[0] > '9') continue;
        std::string value = vx::percentDecode(part.substr(0, kMaxExtra).substr(1));
        putString(out, std::string{'p', part[0]}.c_str(), value);
    }
    out += "}";
    return out;
}

void setReceivedShareHooks(const ReceivedShareHooks& h) { hooks = h; }

void handleMOSKShare(VXPKT* mp, VXCon* con) {
    ShareMsg m;
    if (!getShareMsg(mp, &m)) {
        plog(1, "e,share,short,16,%s", vxConUser(con));
        return;
    }
    if (m.device != vxConUser(con)) {
        plog(1, "e,share,sender,16,%s", vxConUser(con));
        return;
    }
    if (keepsRows()) {
        int64_t now = time(nullptr);
        bool stored;
        {
            Lock l(vxDBMutex);
            VXSQL q;
            if (vxBeginSQLArgs(&q, vxDB, "select i from si where t=?1 and d=?2 and s=?3;",
                               {m.recipient, m.device, m.shareId}) == 0 &&
                vxStepSQL(&q) == 1) {
                int64_t row = q.i64(0);
                vxEndSQL(&q);
                // The token goes too: the recipient must keep one that opens the share.
                stored = doSqlExecArgs(vxDB, "update si set n=?1,u=?2,m=?3,f=3,a=?4 where i=?5;",
                                       {m.name, now, m.message, m.token, row}) == 0;
            } else {
                vxEndSQL(&q);
                stored = doSqlExecArgs(vxDB,
                                       "insert into si (t,d,s,a,n,v,c,u,m,r,o,p) values "
                                       "(?1,?2,?3,?4,?5,?6,?7,?7,?8,?9,?10,?11);",
                                       {m.recipient, m.device, m.shareId, m.token, m.name,
                                        int64_t(pcfgNumber("shareTTL", 0)), now, m.message, m.sharer, m.nick,
                                        m.extras}) == 0;
            }
        }
        if (!stored) {
            // Not acknowledged: the home server reports the failure and may repeat.
            plog(1, "e,share,store,%s,%s", m.device.c_str(), m.shareId.c_str());
            return;
        }
        if (hooks.wakeMail) hooks.wakeMail();
        std::string first, last;
        splitNick(m.nick, &first, &last);
        if (hooks.notify) hooks.notify(m.recipient, m.sharer, first, last, m.name, m.message);
    }
    mpVXPduSend(con, *newVXAck(m.reqNo, 1));
}

void handleMOSKUnShare(VXPKT* mp, VXCon* con) {
    UnshareMsg m;
    if (!getUnshareMsg(mp, &m)) {
        plog(1, "e,share,short,17,%s", vxConUser(con));
        return;
    }
    if (m.device != vxConUser(con)) {
        plog(1, "e,share,sender,17,%s", vxConUser(con));
        return;
    }
    if (!keepsRows()) return;
    Lock l(vxDBMutex);
    if (m.recipient.empty())
        doSqlExecArgs(vxDB, "update si set f=4 where d=?1 and s=?2;", {m.device, m.shareId});
    else
        doSqlExecArgs(vxDB, "update si set f=4 where t=?1 and d=?2 and s=?3;", {m.recipient, m.device, m.shareId});
}

int receivedShareMessage(int op, VXPKT* mp, VXCon* con) {
    if (!registrationRole()) {
        plog(1, "w,share,notregistration,%d", op);
        return 1;
    }
    if (op == static_cast<int>(kOpShare)) handleMOSKShare(mp, con);
    else if (op == static_cast<int>(kOpUnshare)) handleMOSKUnShare(mp, con);
    else return 0;
    return 1;
}

void expireReceivedShares(uint32_t now) {
    if (!keepsRows() || pcfgNumber("shareTTL", 0) == 0) return;
    Lock l(vxDBMutex);
    doSqlExecArgs(vxDB, "delete from si where (c+v)<?1;", {int64_t(now)});
}

namespace {

// The session's user, or "" with the reply written (-1, or -17 on a server
// that holds no received shares).
std::string recipientOf(HTTPREQ* req) {
    if (!registrationRole()) {
        replyError(req, kErrOperationFailed);
        return "";
    }
    if (!req->session || req->session->user.empty()) {
        replyError(req, kErrInvalidSession);
        return "";
    }
    return req->session->user;
}

uint32_t numberParam(const HTTPREQ* req, const char* name, bool* given = nullptr) {
    const char* v = plGetVal(req->params, name);
    if (given) *given = v && *v;
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
}

int jms(HTTPREQ* req) {
    std::string user = recipientOf(req);
    if (user.empty()) return 0;
    bool limited = false;
    uint32_t limit = numberParam(req, "l", &limited);
    uint32_t offset = numberParam(req, "o");
    const char* spec = plGetVal(req->params, "s");
    // The client's expression filters a subquery of the user's own rows, and
    // may read si alone: even one that closes the parenthesis ("1) or (1")
    // cannot widen the list past them.
    std::string cond = spec && *spec && validSearchSpec(spec) ? vx::format(" where (%s)", spec) : "";
    std::string page = limited ? vx::format(" limit %u offset %u", limit, offset) : "";
    ClientSqlRules rules;
    rules.readable = {"si"};
    Lock l(vxDBMutex);
    std::string count;
    if (limited && offset == 0) {
        ClientSQL c(vxDB, rules);
        if (c.begin("select count(*) from (select * from si where t=?1)%s;", cond.c_str()) != 0 || c.bindText(1, user) != 0 ||
            c.step() != 1)
            return replyError(req, kErrBadSearchSyntax);
        count = vx::format(",\"c\":%lld", static_cast<long long>(c.row().i64(0)));
    }
    ClientSQL q(vxDB, rules);
    if (q.begin("select %s from (select * from si where t=?1)%s%s;", kSIColumns, cond.c_str(),
                page.c_str()) != 0 ||
        q.bindText(1, user) != 0)
        return replyError(req, kErrBadSearchSyntax);
    std::string list;
    int rc;
    while ((rc = q.step()) == 1) {
        if (!list.empty()) list += ",";
        list += putSIItem(siRow(q.row()));
    }
    if (rc < 0) return replyError(req, kErrBadSearchSyntax);
    mpPutStrFmt(req->mp, "{\"s\":0,\"l\":[%s]%s,\"t\":%lld}\n", list.c_str(), count.c_str(),
                static_cast<long long>(time(nullptr)));
    return 0;
}

int jds(HTTPREQ* req) {
    std::string user = recipientOf(req);
    if (user.empty()) return 0;
    const char* id = plGetVal(req->params, "i");
    const char* device = plGetVal(req->params, "d");
    if (!id || !*id) return replyError(req, kErrIncompleteRequest);
    if (!keepsRows()) return replyError(req, kErrItemNotFound);
    Lock l(vxDBMutex);
    // Share ids repeat across home servers: "d" names the one meant.
    int rc = device && *device
                 ? doSqlExecArgs(vxDB, "delete from si where t=?1 and s=?2 and d=?3;", {user, id, device})
                 : doSqlExecArgs(vxDB, "delete from si where t=?1 and s=?2;", {user, id});
    if (rc != 0) return replyError(req, kErrOperationFailed);
    return replyError(req, sqlite3_changes(vxDB) > 0 ? 0 : kErrItemNotFound);
}

int jsf(HTTPREQ* req) {
    std::string user = recipientOf(req);
    if (user.empty()) return 0;
    const char* mark = plGetVal(req->params, "s");
    int64_t f = mark && std::string_view(mark) == "r" ? 1 : mark && std::string_view(mark) == "u" ? 2 : 0;
    if (!f) return replyError(req, kErrInvalidOperation);
    const char* id = plGetVal(req->params, "i");
    const char* device = plGetVal(req->params, "d");
    Lock l(vxDBMutex);
    doSqlExecArgs(vxDB, "update si set f=?1 where t=?2 and s=?3 and d=?4;",
                  {f, user, id ? id : "", device ? device : ""});
    return replyError(req, 0);
}

}  // namespace

const std::vector<CommandImpl>& receivedShareCommands() {
    static const std::vector<CommandImpl> table = {{"jms", jms}, {"jds", jds}, {"jsf", jsf}};
    return table;
}
