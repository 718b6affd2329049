/*
 * Builds request paths for the local server and the account service, and reads their JSON replies
 * into structs. Each reader first requires the reply to parse as a JSON object, then fills fields
 * through Member, IntOr and TextOf. The path builders pass their query values through QueryOf.
 * Signing in follows an order: the /jt reply gives a challenge, which JaPath combines with the
 * stored password digest.
 */
#include "direct_requests.h"

#include "digest.h"
#include "json_reply.h"
#include "records.h"

namespace ctl {

namespace {

bool object(const std::string& reply, Json::Value* v) { return ParseJson(reply, v) && v->isObject(); }

}  // namespace

std::string JvolPath() { return "/jvol"; }

bool ReadJvol(const std::string& reply, JvolReply* out) {
    Json::Value v;
    if (!object(reply, &v)) return false;
    JvolReply r;
    // -1 is the fallback handed to IntOr for "s".
    r.s = IntOr(Member(v, "s"), -1);
    const Json::Value& vols = Member(v, "volumes");
    if (vols.isArray()) {
        for (const auto& e : vols) {
            int64_t n;
            // An entry whose "v" IntOf cannot read is skipped rather than failing the whole reply.
            if (!IntOf(Member(e, "v"), &n)) continue;
            // The number goes through int before formatting, so 3 becomes "3".
            r.volumes.push_back({std::to_string(static_cast<int>(n)), TextOf(Member(e, "m")),
                                 TextOf(Member(e, "vname")), TextOf(Member(e, "vtype"))});
        }
    }
    *out = std::move(r);
    return true;
}

std::string JrhPath() { return "/jrh"; }

bool ReadJrh(const std::string& reply, JrhReply* out) {
    Json::Value v;
    if (!object(reply, &v)) return false;
    out->s = IntOr(Member(v, "s"), -1);
    // Any "r" sent with a nonzero status is discarded.
    out->r = out->s == 0 ? TextOf(Member(v, "r")) : std::string();
    return true;
}

std::string JtPath() { return "/jt"; }

bool ReadJt(const std::string& reply, std::string* challenge) {
    Json::Value v;
    // A missing or non-string "t" leaves *challenge untouched and returns false.
    if (!object(reply, &v) || !Member(v, "t").isString()) return false;
    *challenge = Member(v, "t").asString();
    return true;
}

std::string JaPath(const std::string& user, const std::string& challenge, const std::string& passwordDigest) {
    // The user is lower-cased to match PasswordDigest, and the credential hashes the stored digest
    // with the same challenge that is sent as "t".
    return "/ja?" + QueryOf({{"i", LowerAscii(user)},
                             {"t", challenge},
                             {"c", SignInCredential(passwordDigest, challenge)}});
}

bool ReadJa(const std::string& reply, JaReply* out) {
    Json::Value v;
    if (!object(reply, &v)) return false;
    JaReply r;
    r.s = IntOr(Member(v, "s"), -1);
    if (r.s != 0) {
        // "d" means two things: the refusal text here, and the device array on success.
        r.reason = TextOf(Member(v, "d"));
    } else {
        r.w = TextOf(Member(v, "w"));
        r.t = TextOf(Member(v, "t"));
        r.i = TextOf(Member(v, "i"));
        r.f = TextOf(Member(v, "f"));
        r.l = TextOf(Member(v, "l"));
        const Json::Value& ds = Member(v, "d");
        if (ds.isArray()) {
            for (const auto& e : ds) {
                Device d{TextOf(Member(e, "n")), TextOf(Member(e, "m")), TextOf(Member(e, "l")),
                         TextOf(Member(e, "h")), 0, 0, 0, Member(e, "z")};
                const Json::Value& dv = Member(e, "v");
                d.vs = IntOr(Member(dv, "s"), 0);
                d.vm = IntOr(Member(dv, "m"), 0);
                d.vn = IntOr(Member(dv, "n"), 0);
                r.devices.push_back(std::move(d));
            }
        }
    }
    *out = std::move(r);
    return true;
}

std::string JuaPath(const std::string& device, const std::string& key) {
    return "/jua?" + QueryOf({{"d", device}, {"k", key}});
}

std::string JrrPath(const std::string& user, const std::string& passwordDigest, const std::string& first,
                    const std::string& last) {
    return "/jrr?" + QueryOf({{"u", user}, {"p", passwordDigest}, {"f", first}, {"l", last}});
}

std::string JrsPath(const std::string& user) { return "/jrs?" + QueryOf({{"u", user}}); }

bool ReadStatus(const std::string& reply, int64_t* s, std::string* text) {
    Json::Value v;
    if (!object(reply, &v)) return false;
    *s = IntOr(Member(v, "s"), -1);
    // Text is optional, and "m" is used only when "d" gives an empty string.
    if (text) {
        *text = TextOf(Member(v, "d"));
        if (text->empty()) *text = TextOf(Member(v, "m"));
    }
    return true;
}

std::string JrqPath(const std::string& t) { return "/jrq?" + QueryOf({{"t", t}}); }

bool ReadJrq(const std::string& reply, JrqReply* out) {
    Json::Value v;
    if (!object(reply, &v)) return false;
    out->s = IntOr(Member(v, "s"), -1);
    out->i = TextOf(Member(v, "i"));
    out->h = TextOf(Member(v, "h"));
    return true;
}

}  // namespace ctl
