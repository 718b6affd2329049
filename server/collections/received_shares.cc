/*
 * Records and serves the shares each user received on the registration server. Share and unshare
 * messages arrive through receivedShareMessage, are checked against the sending connection, and go
 * to the store from receivedShareStore(). The jms, jds and jsf commands let the session's user
 * list, delete and mark those rows, and putSIItem turns each row into its JSON record. Two
 * configuration numbers steer all of it: vxRegServer turns the role on, and mainServer 3 turns
 * storing off. The hooks given to setReceivedShareHooks run only after a share has been stored.
 */
#include "received_shares.h"

#include <cstdlib>
#include <ctime>

#include "cfg.h"
#include "client_sql.h"
#include "errors.h"
#include "log.h"
#include "percent.h"
#include "pstr.h"
#include "received_store.h"
#include "sessions.h"
#include "share_msg.h"
#include "utf8.h"

namespace {

// These are byte limits. Each nickname part is cut to kMaxNickPart, and each extras part is cut to
// kMaxExtra before its leading digit is dropped.
constexpr size_t kMaxNickPart = 63;
constexpr size_t kMaxExtra = 255;
// Copied in by setReceivedShareHooks. Either pointer may stay null, and handleMOSKShare tests each
// one before calling it.
ReceivedShareHooks hooks;

bool registrationRole() { return pcfgNumber("vxRegServer", 0) != 0; }
// With mainServer 3 no rows are kept. Shares are still acknowledged, unshares are ignored, and jds
// answers not found.
bool keepsRows() { return pcfgNumber("mainServer", 0) != 3; }

void putString(std::string& out, const char* name, const std::string& value) {
    // Every field gets a leading comma, which relies on putSIItem writing the first field, "i",
    // itself without one.
    out += vx::format(",\"%s\":%J", name, value.c_str());
}

}  // namespace

void splitNick(const std::string& nick, std::string* first, std::string* last) {
    // Example: "Ann;Lee" gives "Ann" and "Lee", and "A;B;C" gives "A" and "B;C". A nickname
    // without ";" is all first name, with an empty last name.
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
    // Each pass takes the text up to the next "&", and after the last part extras becomes empty,
    // which ends the loop. Empty parts and parts not starting with a digit are passed over, so
    // "1x&&name=y&2z" yields only p1 and p2.
    while (!extras.empty()) {
        size_t amp = extras.find('&');
        std::string_view part = extras.substr(0, amp);
        extras = amp == std::string_view::npos ? std::string_view() : extras.substr(amp + 1);
        if (part.empty() || part[0] < '0' || part[0] > '9') continue;
        // The cut to kMaxExtra counts the leading digit too. A digit that appears in two parts
        // gives two keys of the same name.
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
    // The device named in the message must be the connection's own user, so a connection can
    // record shares only in its own device's name.
    if (m.device != vxConUser(con)) {
        plog(1, "e,share,sender,16,%s", vxConUser(con));
        return;
    }
    if (keepsRows()) {
        ReceivedShare r{m.recipient, m.device, m.shareId, m.token, m.name, m.message, m.sharer, m.nick, m.extras};
        // shareTTL is read for each message and stored as v. Together with c it later decides when
        // expireReceivedShares deletes the row.
        bool stored = receivedShareStore()->put(r, int64_t(pcfgNumber("shareTTL", 0)), time(nullptr));
        if (!stored) {
            // Not acknowledged: the home server reports the failure and may repeat.
            plog(1, "e,share,store,%s,%s", m.device.c_str(), m.shareId.c_str());
            return;
        }
        // The mail job is woken before the recipient's devices are told, and both happen only
        // after the row is stored.
        if (hooks.wakeMail) hooks.wakeMail();
        std::string first, last;
        splitNick(m.nick, &first, &last);
        if (hooks.notify) hooks.notify(m.recipient, m.sharer, first, last, m.name, m.message);
    }
    // The acknowledgement is sent last, so a share whose row failed to store gets none.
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
    // Unshares are never acknowledged. An empty recipient in the message withdraws the share from
    // every recipient.
    if (!keepsRows()) return;
    if (!receivedShareStore()->withdraw(m.recipient, m.device, m.shareId))
        plog(1, "e,share,withdraw,%s,%s", m.device.c_str(), m.shareId.c_str());
}

int receivedShareMessage(int op, VXPKT* mp, VXCon* con) {
    // Without the registration role this returns 1 for every op after a warning, before op is
    // looked at.
    if (!registrationRole()) {
        plog(1, "w,share,notregistration,%d", op);
        return 1;
    }
    // Only the share and unshare ops are taken here; returning 0 leaves any other op to other
    // handlers.
    if (op == static_cast<int>(kOpShare)) handleMOSKShare(mp, con);
    else if (op == static_cast<int>(kOpUnshare)) handleMOSKUnShare(mp, con);
    else return 0;
    return 1;
}

void expireReceivedShares(uint32_t now) {
    // With shareTTL 0, new rows get v 0, and c+v below now would match each such row as soon as
    // its second passes, so expiry is skipped altogether.
    if (!keepsRows() || pcfgNumber("shareTTL", 0) == 0) return;
    receivedShareStore()->expire(now);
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

// A missing value gives 0, and given is true only for a non-empty value. strtoul stops at the
// first non-digit, so "20x" reads as 20 and "x" as 0.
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
    // An invalid condition is dropped rather than refused, and the list then covers all of the
    // user's rows.
    std::string cond = spec && *spec && validSearchSpec(spec) ? spec : "";
    std::vector<SIRow> rows;
    int64_t total = 0;
    // The total is asked for only on the first page of a limited list. Any non-zero result from
    // the store, including a refused condition, is answered as bad search syntax.
    if (receivedShareStore()->list(user, cond, limited ? int64_t(limit) : -1, offset, &rows,
                                   limited && offset == 0 ? &total : nullptr) != 0)
        return replyError(req, kErrBadSearchSyntax);
    std::string list;
    for (const SIRow& r : rows) {
        if (!list.empty()) list += ",";
        list += putSIItem(r);
    }
    // Example: l=20&o=0 adds "c" with the total, while l=20&o=20 or no l leaves it out. "t" is
    // always the server's current time.
    std::string count = limited && offset == 0 ? vx::format(",\"c\":%lld", static_cast<long long>(total)) : "";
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
    // When no rows are kept, every delete is answered not found.
    if (!keepsRows()) return replyError(req, kErrItemNotFound);
    // Share ids repeat across home servers: "d" names the one meant.
    int n = receivedShareStore()->remove(user, id, device ? device : "");
    if (n < 0) return replyError(req, kErrOperationFailed);
    // n is the count of deleted rows. Without d, the share with this id is deleted for every
    // device.
    return replyError(req, n > 0 ? 0 : kErrItemNotFound);
}

int jsf(HTTPREQ* req) {
    std::string user = recipientOf(req);
    if (user.empty()) return 0;
    const char* mark = plGetVal(req->params, "s");
    // s=r marks the share read (1) and s=u marks it unread (2). Any other s, or none, is refused.
    int64_t f = mark && std::string_view(mark) == "r" ? 1 : mark && std::string_view(mark) == "u" ? 2 : 0;
    if (!f) return replyError(req, kErrInvalidOperation);
    const char* id = plGetVal(req->params, "i");
    const char* device = plGetVal(req->params, "d");
    // A missing id or device becomes empty text. The count mark returns is not looked at, so the
    // reply is success even when no row changed.
    receivedShareStore()->mark(user, id ? id : "", device ? device : "", f);
    return replyError(req, 0);
}

}  // namespace

const std::vector<CommandImpl>& receivedShareCommands() {
    static const std::vector<CommandImpl> table = {{"jms", jms}, {"jds", jds}, {"jsf", jsf}};
    return table;
}
