// A stand-in for the account service, for tests: the framework's listener
// on HTTPS (u.cert.pem and u.key.pem of its working folder, made by the
// test) on a port the system picks, written into the start-up file of its
// own data folder (XDG_DATA_HOME). Every request's target (query included,
// as sent) is appended to requests.txt in its working folder.
//
//   /jt          {"s":0,"t":"<challenge>"} and a Set-Cookie header
//   /big?n=<N>   {"s":0,"b":"xxx..."} with N letters
//   /echo        {"s":0,"c":"<Cookie header>","x":"<X-Test header>","m":"<method>","a":"<parameter a>"}
//
// The account service. Files of the working folder, read at every request
// (a test may change them while cloudd runs):
//
//   accounts.txt   one account a line, six fields joined by TABs:
//                  <user> <password digest> <activated 1|0> <first> <last> <devices>
//                  user names compare without case; devices: "id" or
//                  "id:<update state>" joined by "," (may be empty).
//                  /jrr appends its accounts here (not activated): a test
//                  activates one by rewriting its third field to 1.
//   bindings.txt   "<user> TAB <device id>" lines: what /jua bound and /jud
//                  has not released; such devices are listed by /ja too.
//   provider-account.txt   "<user> TAB <password digest>": the account the
//                  stand-in provider page gives; missing or empty: none.
//   social.txt     "<handle> TAB <user> TAB <digest>" lines written by the
//                  provider page; /jrq answers from them.
//
//   /ja?i=&t=&c=     sign-in: t must be a challenge of /jt (each serves once),
//                    c the SHA-1 hex of the account's digest followed by t.
//                    -20 "Incomplete Request" (arguments), -24 "Bad auth proto"
//                    (unknown challenge), -22 "Invalid user", -41 "Unactivated
//                    user", -23 "Authentication failed"; each refusal as
//                    {"s":..,"m":..,"d":..}. Success: the session cookie vxsid
//                    and {"s":0,"i":<session>,"u":<user>,"t":..,"w":86400,
//                    "f":<first>,"l":<last>,"z":0,"d":[{"n":<device>,"m":"PC",
//                    "l":"","h":"","v":{"s":<update state, 1>,"m":0,"n":0}},...]}
//   /jua?d=&k=       binds device d to the session's user: {"s":0}; -1 without
//                    a session, -20 without d or k
//   /jlo             ends the session: {"s":0}; -1 without one
//   /jud?d=          releases device d from every binding: {"s":0}; -20 without d
//   /jrr?u=&p=&f=&l= registers u (not activated) with digest p: {"s":0};
//                    -38 "User ID unavailable" when u exists; -20 on bad arguments
//   /jrs?u=          {"s":0} for an account not yet activated, else -22
//   /jrq?t=<handle>  {"s":0,"i":<user>,"h":<digest>} from social.txt; both ""
//                    while the handle has no account
//   /loginauth.html  with a query (?c=p&t=g&s=<handle>: the start URL's
//                    fragment as a query, which a stand-in browser sends): 302 to
//                    /provider.html with t and s; without one: a page whose
//                    script does the same with the fragment
//   /provider.html?t=&s=<handle>  the stand-in provider: with an account in
//                    provider-account.txt it records it for the handle in
//                    social.txt ("Signed in"), else says "No account"
//
// As the download host of updates:
//   /pcapp/update.json, /pcbjtest/update.json   the files update-pcapp.json and
//                update-pcbjtest.json of its working folder (404 when missing)
//   /dl/<name>   the file dl/<name> of its working folder
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cfg.h"
#include "http.h"
#include "percent.h"
#include "plspace.h"
#include "sessions.h"
#include "strlist.h"

namespace {

// The files of the working folder and the issued challenges.
std::mutex& stateMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& challenges() {
    static std::set<std::string> c;
    return c;
}

void record(const HTTPREQ* req) {
    std::lock_guard l(stateMutex());
    if (FILE* f = std::fopen("requests.txt", "a")) {
        std::fprintf(f, "%s\n", req->target.c_str());
        std::fclose(f);
    }
}

// Every command records its request first.
VXHttpHandler recorded(VXHttpHandler h) {
    return [h](HTTPREQ* req) {
        record(req);
        return h(req);
    };
}

std::string param(const HTTPREQ* req, const char* name) {
    const char* v = plGetVal(req->params, name);
    return v ? v : "";
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file's lines, each split at TABs (the caller holds stateMutex).
std::vector<std::vector<std::string>> table(const char* file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> row;
        std::istringstream fields(line);
        std::string f;
        while (std::getline(fields, f, '\t')) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}

void writeTable(const char* file, const std::vector<std::vector<std::string>>& rows, bool append) {
    std::ofstream out(file, append ? std::ios::app : std::ios::trunc);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) out << (i ? "\t" : "") << row[i];
        out << "\n";
    }
}

// A field of a table: no TAB or line break may split it.
std::string field(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

struct Account {
    std::string user, digest, first, last;
    bool activated = false;
    std::vector<std::pair<std::string, int>> devices;  // id, update state
};

bool findAccount(const std::string& name, Account* out) {
    for (auto& row : table("accounts.txt")) {
        row.resize(6);
        if (lower(row[0]) != lower(name)) continue;
        out->user = row[0];
        out->digest = lower(row[1]);
        out->activated = row[2] == "1";
        out->first = row[3];
        out->last = row[4];
        std::istringstream ds(row[5]);
        std::string d;
        while (std::getline(ds, d, ',')) {
            if (d.empty()) continue;
            size_t colon = d.find(':');
            out->devices.emplace_back(d.substr(0, colon),
                                      colon == std::string::npos ? 1 : std::atoi(d.c_str() + colon + 1));
        }
        for (const auto& b : table("bindings.txt"))
            if (b.size() >= 2 && lower(b[0]) == lower(out->user)) out->devices.emplace_back(b[1], 1);
        return true;
    }
    return false;
}

int refuse(HTTPREQ* req, int code, const char* message) {
    mpPutStrFmt(req->mp, "{\"s\":%d,\"m\":%J,\"d\":%J}\n", code, message, message);
    return 0;
}

int jt(HTTPREQ* req) {
    std::string challenge = hexRand(8);
    {
        std::lock_guard l(stateMutex());
        challenges().insert(challenge);
    }
    req->extraHeaders += "Set-Cookie: cloudd=" + challenge + "; Path=/; HttpOnly\r\n";
    mpPutStrFmt(req->mp, "{\"s\":0,\"t\":%J}\n", challenge.c_str());
    return 0;
}

int ja(HTTPREQ* req) {
    std::string user = param(req, "i"), t = param(req, "t"), c = lower(param(req, "c"));
    if (user.empty() || t.empty() || c.size() < 40) return refuse(req, -20, "Incomplete Request");
    Account a;
    {
        std::lock_guard l(stateMutex());
        // A challenge serves one sign-in.
        if (challenges().erase(t) == 0) return refuse(req, -24, "Bad auth proto");
        if (!findAccount(user, &a)) return refuse(req, -22, "Invalid user");
    }
    if (!a.activated) return refuse(req, -41, "Unactivated user");
    if (a.digest.empty() || vxSha1Hex(a.digest + t) != c) return refuse(req, -23, "Authentication failed");
    auto session = vxNewSession(a.user);
    if (!session) return refuse(req, -17, "No session");
    setVXSIdCookie(req, session->id.c_str());
    mpPutStrFmt(req->mp, "{\"s\":0,\"i\":%J,\"u\":%J,\"t\":\"%08x\",\"w\":86400,\"f\":%J,\"l\":%J,\"z\":0,\"d\":[",
                session->id.c_str(), a.user.c_str(), static_cast<unsigned>(req->time), a.first.c_str(), a.last.c_str());
    const char* sep = "";
    for (const auto& [id, state] : a.devices) {
        mpPutStrFmt(req->mp, "%s{\"n\":%J,\"m\":\"PC\",\"l\":\"\",\"h\":\"\",\"v\":{\"s\":%d,\"m\":0,\"n\":0}}", sep,
                    id.c_str(), state);
        sep = ",";
    }
    mpPutStr(req->mp, "]}\n");
    return 0;
}

int jua(HTTPREQ* req) {
    if (!req->session) return refuse(req, -1, "Invalid session");
    std::string d = param(req, "d"), k = param(req, "k");
    if (d.empty() || k.empty()) return refuse(req, -20, "Incomplete Request");
    std::lock_guard l(stateMutex());
    auto rows = table("bindings.txt");
    bool bound = std::any_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& r) {
        return r.size() >= 2 && lower(r[0]) == lower(req->session->user) && r[1] == d;
    });
    if (!bound) writeTable("bindings.txt", {{field(req->session->user), field(d)}}, true);
    mpPutStr(req->mp, "{\"s\":0}\n");
    return 0;
}

int jlo(HTTPREQ* req) {
    if (vxEndRequestSession(req) != 0) return refuse(req, -1, "Invalid session");
    mpPutStr(req->mp, "{\"s\":0}\n");
    return 0;
}

int jud(HTTPREQ* req) {
    std::string d = param(req, "d");
    if (d.empty()) return refuse(req, -20, "Incomplete Request");
    std::lock_guard l(stateMutex());
    auto rows = table("bindings.txt");
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const std::vector<std::string>& r) { return r.size() >= 2 && r[1] == d; }),
               rows.end());
    writeTable("bindings.txt", rows, false);
    mpPutStr(req->mp, "{\"s\":0}\n");
    return 0;
}

bool isDigest(const std::string& p) {
    return p.size() == 40 && std::all_of(p.begin(), p.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

int jrr(HTTPREQ* req) {
    std::string u = param(req, "u"), p = param(req, "p");
    if (u.empty() || !isDigest(p)) return refuse(req, -20, "Incomplete Request");
    std::lock_guard l(stateMutex());
    Account a;
    if (findAccount(u, &a)) return refuse(req, -38, "User ID unavailable");
    writeTable("accounts.txt", {{field(u), lower(p), "0", field(param(req, "f")), field(param(req, "l")), ""}}, true);
    mpPutStr(req->mp, "{\"s\":0}\n");
    return 0;
}

int jrs(HTTPREQ* req) {
    std::lock_guard l(stateMutex());
    Account a;
    if (!findAccount(param(req, "u"), &a) || a.activated) return refuse(req, -22, "Invalid user");
    mpPutStr(req->mp, "{\"s\":0}\n");
    return 0;
}

int jrq(HTTPREQ* req) {
    std::string t = param(req, "t");
    if (t.empty()) return refuse(req, -20, "Incomplete Request");
    std::string user, digest;
    {
        std::lock_guard l(stateMutex());
        for (const auto& r : table("social.txt"))
            if (r.size() >= 3 && r[0] == t) user = r[1], digest = r[2];
    }
    mpPutStrFmt(req->mp, "{\"s\":0,\"i\":%J,\"h\":%J}\n", user.c_str(), digest.c_str());
    return 0;
}

int loginAuth(HTTPREQ* req) {
    req->contentType = "text/html";
    std::string s = param(req, "s"), t = param(req, "t");
    if (!s.empty()) {
        req->status = 302;
        std::string q;
        vx::percentEncodeTo(q, t);
        q += "&s=";
        vx::percentEncodeTo(q, s);
        req->extraHeaders += "Location: /provider.html?t=" + q + "\r\n";
        mpPutStr(req->mp, "<html><body>Moved</body></html>\n");
        return 0;
    }
    mpPutStr(req->mp,
             "<html><head><title>Brenla sign in</title></head><body><script>"
             "location.replace('/provider.html?' + location.hash.substring(1));"
             "</script></body></html>\n");
    return 0;
}

int provider(HTTPREQ* req) {
    req->contentType = "text/html";
    std::string s = param(req, "s");
    std::lock_guard l(stateMutex());
    auto rows = table("provider-account.txt");
    if (s.empty() || rows.empty() || rows[0].size() < 2 || rows[0][0].empty()) {
        mpPutStr(req->mp, "<html><body>No account</body></html>\n");
        return 0;
    }
    writeTable("social.txt", {{field(s), rows[0][0], rows[0][1]}}, true);
    mpPutStrFmt(req->mp, "<html><body>Signed in as %s</body></html>\n", rows[0][0].c_str());
    return 0;
}

int big(HTTPREQ* req) {
    const char* n = plGetVal(req->params, "n");
    size_t count = n ? std::strtoul(n, nullptr, 10) : 0;
    if (count > (64u << 20)) count = 64u << 20;
    mpPutStr(req->mp, "{\"s\":0,\"b\":\"");
    mpPutStr(req->mp, std::string(count, 'x').c_str());
    mpPutStr(req->mp, "\"}\n");
    return 0;
}

int echo(HTTPREQ* req) {
    const char* cookie = vxHttpGetHeader(req, "Cookie");
    const char* x = vxHttpGetHeader(req, "X-Test");
    const char* a = plGetVal(req->params, "a");
    mpPutStrFmt(req->mp, "{\"s\":0,\"c\":%J,\"x\":%J,\"m\":%J,\"a\":%J}\n", cookie ? cookie : "", x ? x : "",
                req->method.c_str(), a ? a : "");
    return 0;
}

// The description a test left in the working folder.
int updateJson(HTTPREQ* req, const char* file) {
    req->contentType = "application/json";
    vxHttpGetMyFile(req, file);  // 404 when the test left none
    return 0;
}

int download(HTTPREQ* req, const char* page) {
    record(req);
    std::string p = page;
    if (p.rfind("dl/", 0) != 0 || p.find('/', 3) != std::string::npos || p.size() == 3) return -1;
    req->pageWithPath = p;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (vxMainInit(argc, argv, "cloudd.log") != 0) return 2;
    vxRegAppVersion("cloudd");
    pcfgDef("httpPort", PCFG_UINT32, 0u)->setU32(0);
    pcfgDef("httpsPort", PCFG_UINT32, 0u)->setU32(0);
    pcfgDef("httpsAnyPort", PCFG_UINT32, 0u)->setU32(1);
    pcfgDef("vxSessionTTL", PCFG_UINT32, 0u)->setU32(0);
    vxReadCnfFile();
    vxRegHttpIP("jt", recorded(jt), VXACC_PUBLIC);
    vxRegHttpIP("ja", recorded(ja), VXACC_PUBLIC, "c");
    vxRegHttpIP("jua", recorded(jua), VXACC_PUBLIC, "k");
    vxRegHttpIP("jlo", recorded(jlo), VXACC_PUBLIC);
    vxRegHttpIP("jud", recorded(jud), VXACC_PUBLIC);
    vxRegHttpIP("jrr", recorded(jrr), VXACC_PUBLIC, "p");
    vxRegHttpIP("jrs", recorded(jrs), VXACC_PUBLIC);
    vxRegHttpIP("jrq", recorded(jrq), VXACC_PUBLIC);
    vxRegHttpIP("loginauth.html", recorded(loginAuth), VXACC_PUBLIC);
    vxRegHttpIP("provider.html", recorded(provider), VXACC_PUBLIC);
    vxRegHttpIP("big", recorded(big), VXACC_PUBLIC);
    vxRegHttpIP("echo", recorded(echo), VXACC_PUBLIC);
    vxRegHttpIP("pcapp/update.json", recorded([](HTTPREQ* req) { return updateJson(req, "update-pcapp.json"); }),
                VXACC_PUBLIC);
    vxRegHttpIP("pcbjtest/update.json", recorded([](HTTPREQ* req) { return updateJson(req, "update-pcbjtest.json"); }),
                VXACC_PUBLIC);
    vxRegHttpInt(download);
    return vxServiceFramework() == 0 ? 0 : 1;
}
