/*
 * Parses the server's JSON replies into the records of the job, status, certificate and device
 * commands, writes them back out through Kept, and builds the query of the unbind request. Each
 * Parse stores its verdict in result_ and returns it. Values are read through Member, Element and
 * IntOr, so a reply of unexpected shape gives defaults rather than an exception.
 */
#include "records.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "json_reply.h"
#include "percent.h"

namespace ctl {

namespace {

bool parsed(const std::string& reply, Json::Value* v) { return ParseJson(reply, v); }

}  // namespace

bool IsJson(const std::string& text) {
    Json::Value v;
    return ParseJson(text, &v);
}

// Names go in as given, each value is appended through vx::percentEncodeTo, and the pairs are
// joined with "&"; an empty list gives "".
std::string QueryOf(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    std::string q;
    for (const auto& [name, value] : pairs) {
        if (!q.empty()) q += '&';
        q += name;
        q += '=';
        vx::percentEncodeTo(q, value);
    }
    return q;
}

bool CJobInfo::Parse(const std::string& reply) {
    Json::Value v;
    if (!parsed(reply, &v)) return result_ = false;
    busy = false;
    done = 0;
    // Reads v.l[0].d.l. Any missing step is null, so the loop is skipped and the reply still
    // counts as parsed, with busy false and done 0.
    const Json::Value& jobs = Member(Member(Element(Member(v, "l"), 0), "d"), "l");
    if (jobs.isArray()) {
        for (const auto& e : jobs) {
            if (IntOr(Member(e, "i"), 0) != 0) busy = true;
            // For example, jobs [{"i":1,"c":[3]},{"i":0,"c":[2]}] give busy true and done 5.
            done += IntOr(Element(Member(e, "c"), 0), 0);
        }
    }
    return result_ = true;
}

Json::Value CJobInfo::Kept() const {
    Json::Value k(Json::objectValue);
    k["busy"] = busy;
    k["done"] = Json::Int64(done);
    return k;
}

bool CJstatInfo::Parse(const std::string& reply) {
    Json::Value v;
    if (!parsed(reply, &v) || !v.isObject()) {
        // Only a reply that is not a JSON object sets idle to 60. A nonzero "s" fails and leaves
        // online and idle as they were.
        idle = 60;
        return result_ = false;
    }
    if (IntOr(Member(v, "s"), -1) != 0) return result_ = false;
    online = IntOr(Member(v, "o"), 0) == 1;
    int64_t i = IntOr(Member(v, "i"), 0);
    // idle changes only when online and is clamped to 0..UINT32_MAX: an "i" of -5 gives 0.
    if (online) idle = i < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(i, UINT32_MAX));
    return result_ = true;
}

Json::Value CJstatInfo::Kept() const {
    Json::Value k(Json::objectValue);
    k["online"] = online;
    k["idle"] = idle;
    return k;
}

bool CJscsInfo::Parse(const std::string& reply) {
    Json::Value v;
    if (!parsed(reply, &v)) return result_ = false;
    // A missing "s" reads as -1, so success needs an explicit 0.
    status = IntOr(Member(v, "s"), -1);
    return result_ = status == 0;
}

Json::Value CJscsInfo::Kept() const {
    Json::Value k(Json::objectValue);
    k["s"] = Json::Int64(status);
    return k;
}

std::string CJudInfo::GetPath() const { return "/jud?" + QueryOf({{"d", deviceId}}); }

bool CDeviceInfo::Parse(const std::string& reply) {
    Json::Value v;
    if (!parsed(reply, &v)) return result_ = false;
    // A missing "l" gives "", and the reply still counts as parsed.
    l = TextOf(Member(v, "l"));
    return result_ = true;
}

Json::Value CDeviceInfo::Kept() const {
    Json::Value k(Json::objectValue);
    k["l"] = l;
    return k;
}

}  // namespace ctl
