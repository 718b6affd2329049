// The accepting end of the service connection: command "vxmsg".
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cctype>
#include <string>
#include <strings.h>
#include <vector>

#include "console.h"
#include "http_con.h"
#include "http_internal.h"
#include "log.h"
#include "sessions.h"
#include "sql.h"
#include "vxpdu.h"

namespace {

// Each frame may be up to 64 KiB and one POST may carry at most 16; a body holding more is refused
// as a whole.
constexpr size_t kMaxMessageBytes = 64 * 1024;
constexpr int kMaxMessagesPerPost = 16;

// "Basic <base64 of id:key>" into id and key.
bool basicCredentials(const char* header, std::string* id, std::string* key) {
    if (!header) return false;
    std::string_view h(header);
    while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
    // The scheme name is matched case-insensitively after any leading spaces.
    if (h.size() < 6 || strncasecmp(h.data(), "Basic ", 6) != 0) return false;
    h.remove_prefix(6);
    while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
    while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
    // Unbroken base64 comes in groups of four characters; the 1024-character cap bounds the
    // decoded credentials to 768 bytes.
    if (h.empty() || h.size() % 4 != 0 || h.size() > 1024) return false;
    // Three bytes for every four characters, plus one spare byte.
    std::string raw(h.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(h.data()), static_cast<int>(h.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (h.back() == '=') --n;
    // Example: "YTpiYw==" decodes to a count of 6, and the two '=' bring n down to 4, the bytes
    // "a:bc".
    if (h.size() > 1 && h[h.size() - 2] == '=') --n;
    raw.resize(static_cast<size_t>(n));
    size_t colon = raw.find(':');
    // The id ends at the first ':', so the key may itself contain colons; an empty id is refused.
    if (colon == std::string::npos || colon == 0) return false;
    *id = raw.substr(0, colon);
    *key = raw.substr(colon + 1);
    return true;
}

// A device id as devices write theirs: 1 to 67 letters, digits, ".", "-", "_".
bool plausibleDeviceId(const std::string& id) {
    if (id.empty() || id.size() > 67) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// The device named by the request's credentials, or "" when they are
// refused. A device's account is made at its first message, with the
// SHA-256 of the key it gave; later messages must give the same key.
std::string authenticatedDevice(const HTTPREQ* req) {
    std::string id, key;
    if (!basicCredentials(vxHttpGetHeader(req, "Authorization"), &id, &key) || key.empty() ||
        !plausibleDeviceId(id))
        return "";
    std::string given = vxSha256Hex(key);
    std::string stored;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        // Insert-or-ignore adds an unknown id with the hash it gave, and sqlite3_changes, read
        // under the same lock, tells whether this call added the row; that first message is
        // accepted without any comparison.
        if (doSqlExecArgs(vxDB, "insert or ignore into vxdevice (d,k) values (?1,?2);", {id, given}) == 0 &&
            sqlite3_changes(vxDB) > 0) {
            plog(1, "svc,device,new,%s", id.c_str());
            return id;
        }
        VXSQL q;
        // A missing row or a failed query refuses the request.
        if (vxBeginSQLArgs(&q, vxDB, "select k from vxdevice where d=?1;", {id}) != 0 || vxStepSQL(&q) != 1)
            return "";
        stored = q.text(0);
    }
    // The lengths are checked first because CRYPTO_memcmp compares a fixed count; its time does
    // not depend on where the bytes differ.
    if (stored.size() != given.size() || CRYPTO_memcmp(stored.data(), given.data(), given.size()) != 0) {
        plog(1, "w,svc,badkey,%s,%s", id.c_str(), req->peer.c_str());
        return "";
    }
    return id;
}

// Message 14: a user signed out on a home server; the field is the SHA-256
// of the session id, so the id itself never leaves that server.
void endSessionMessage(VXPKT* m, const std::string& device) {
    uint64_t zero;
    std::string key;
    // The message starts with a varint that is read but not used, then a string read with a limit
    // of 64 that must be exactly 64 bytes long.
    if (!mpGetVI(m, &zero) || !mpGetIStr(m, &key, 64) || key.size() != 64) {
        plog(1, "e,svc,short,14,%s", device.c_str());
        return;
    }
    int rc = vxDelAuthorizeKey(key);
    plog(2, "svc,signout,%s,%d", device.c_str(), rc);
}

int vxmsg(HTTPREQ* req) {
    // Only a registration server (nonzero vxRegServer) accepts messages; elsewhere the command
    // answers 404.
    if (pcfgNumber("vxRegServer", 0) == 0) return vxHttpSendStatus(req, 404), 0;
    // Credentials travel in a header, so plain HTTP and any method but POST are turned away with
    // 403 before they are looked at.
    if (req->method != "POST" || !req->tls) return vxHttpSendStatus(req, 403), 0;
    std::string device = authenticatedDevice(req);
    if (device.empty()) {
        plog(2, "w,svc,401,%s", req->peer.c_str());
        req->extraHeaders += "WWW-Authenticate: Basic realm=\"vxmsg\"\r\n";
        return vxHttpSendStatus(req, 401), 0;
    }
    // Every frame is read before any is handled: a garbled body does nothing.
    VXPKT body{req->body};
    std::vector<VXPKT> messages;
    VXPKT pdu;
    // Reading stops after 16 frames, at the end of the body, or at the first frame mpGetFrame
    // rejects.
    while (mpLeft(&body) && static_cast<int>(messages.size()) < kMaxMessagesPerPost &&
           mpGetFrame(&body, &pdu, kMaxMessageBytes))
        messages.push_back(std::move(pdu));
    // Leftover bytes mean a bad frame or more than 16 of them; either way, and for an empty body,
    // nothing is handled and the answer is 400.
    if (mpLeft(&body) || messages.empty()) {
        plog(1, "e,svc,badbody,%s,%u", device.c_str(), static_cast<unsigned>(req->body.size()));
        return vxHttpSendStatus(req, 400), 0;
    }
    VXPKT answer;
    for (VXPKT& m : messages) {
        uint64_t op;
        // A message whose op is missing or above 0xffff is skipped; the other messages of the post
        // still run.
        if (!mpGetVI(&m, &op) || op > 0xffff) {
            plog(1, "e,svc,badop,%s", device.c_str());
            continue;
        }
        if (op == kVXOpSignOut) {
            // The sign-out fields are read from a copy, so m keeps its position after the op for
            // the application handler, which also receives message 14.
            VXPKT copy{m.data, m.rd};
            endSessionMessage(&copy, device);
        }
        // vxUser and vxReply are set only while the handler runs, so mpVXPduSend can answer only
        // from inside it; the replies of every message collect in one answer.
        req->con->vxUser = device;
        req->con->vxReply = &answer;
        int handled = appVXMsgHandler(static_cast<int>(op), &m, req->con);
        req->con->vxReply = nullptr;
        req->con->vxUser.clear();
        plog(2, "svc,msg,%s,%u,%d", device.c_str(), static_cast<unsigned>(op), handled);
    }
    req->contentType = httpConstContentBinary;
    // The collected frames go back as a binary body; it is empty when no handler replied.
    mpPutStr(req->mp, answer.data);
    return 0;
}

}  // namespace

// A null connection gives an empty string, not null.
const char* vxConUser(const VXCon* con) { return con ? con->vxUser.c_str() : ""; }

int mpVXPduSend(VXCon* con, const VXPKT& pdu) {
    // Outside a handler call vxReply is null, so sending fails with -1.
    if (!con || !con->vxReply) return -1;
    mpPutFrame(con->vxReply, pdu);
    return 0;
}

int vxDeviceAdd(const std::string& id, const std::string& key) {
    if (id.empty() || key.empty()) return -1;
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    VXSQL q;
    // Insert-or-replace overwrites an existing device's key, unlike the first-message path in
    // authenticatedDevice, which never changes one.
    if (vxBeginSQL(&q, vxDB, "insert or replace into vxdevice (d,k) values (?1,?2);") != 0) return -1;
    q.bindText(1, id);
    q.bindText(2, vxSha256Hex(key));
    return vxStepSQL(&q) < 0 ? -1 : 0;
}

void vxInitMsgServer() {
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        // The table is created before the command is registered, since authenticatedDevice queries
        // it on the first request.
        doSqlExec(vxDB, "create table if not exists vxdevice (d text primary key, k text);");
    }
    // Registered as public: vxmsg checks the device credentials itself.
    vxRegHttpIP("vxmsg", vxmsg, VXACC_PUBLIC);
    vxRegTestCmd("deviceadd",
                 [](const std::vector<std::string>& words, const std::string&) {
                     // Exactly two words, the id and then the key; otherwise the usage line is
                     // printed.
                     if (words.size() != 2) return tlog("deviceadd <device id> <key>");
                     int rc = vxDeviceAdd(words[0], words[1]);
                     plog(1, "svc,deviceadd,%s,%d", words[0].c_str(), rc);
                     tlog("deviceadd %s %d", words[0].c_str(), rc);
                 },
                 "let a device send service messages (its id and key)");
}
