// The requests CServerStudio sends without a manager: their paths (every
// query value percent-encoded) and readers of their replies. A reader
// returns false when the reply is not a JSON object.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace ctl {

// ---- Local server --------------------------------------------------------------

struct Volume {
    std::string v;  // the volume number as "%d"
    std::string m, vname, vtype;
};
struct JvolReply {
    int64_t s = -1;
    std::vector<Volume> volumes;
};
std::string JvolPath();
bool ReadJvol(const std::string& reply, JvolReply* out);

struct JrhReply {
    int64_t s = -1;
    std::string r;  // when s is 0
};
std::string JrhPath();
bool ReadJrh(const std::string& reply, JrhReply* out);

// ---- Account service -----------------------------------------------------------

std::string JtPath();
// The sign-in challenge "t".
bool ReadJt(const std::string& reply, std::string* challenge);

struct Device {
    std::string n, m, l, h;
    int64_t vs = 0, vm = 0, vn = 0;  // "v": {"s","m","n"}
    Json::Value z;
};
struct JaReply {
    int64_t s = -1;
    std::string reason;  // "d" when s is not 0
    std::string w, t, i, f, l;
    std::vector<Device> devices;
};
// "/ja?i=<user in lower case>&t=<challenge>&c=<credential>" for the stored
// password digest.
std::string JaPath(const std::string& user, const std::string& challenge, const std::string& passwordDigest);
bool ReadJa(const std::string& reply, JaReply* out);

std::string JuaPath(const std::string& device, const std::string& key);
std::string JrrPath(const std::string& user, const std::string& passwordDigest, const std::string& first,
                    const std::string& last);
std::string JrsPath(const std::string& user);
// The status "s" of /jua, /jrr, /jrs; *text (when given) the refusal's
// text "d" (else "m").
bool ReadStatus(const std::string& reply, int64_t* s, std::string* text = nullptr);

struct JrqReply {
    int64_t s = -1;
    std::string i, h;
};
std::string JrqPath(const std::string& t);
bool ReadJrq(const std::string& reply, JrqReply* out);

}  // namespace ctl
