// Replies of the local server and the account service as the control
// application reads them: every record and reader takes any bytes.
#include <cstdint>
#include <string>

#include "direct_requests.h"
#include "log_mask.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ctl::CJobInfo job;
    ctl::CJstatInfo stat;
    ctl::CJscsInfo jscs;
    ctl::COtherInfo other;
    ctl::CDeviceInfo device;
    ctl::CJvolInfo jvol;
    ctl::CJloInfo jlo;
    ctl::CJudInfo jud;
    ctl::CBaseInfo* all[] = {&job, &stat, &jscs, &other, &device, &jvol, &jlo, &jud};
    bool parsed = other.Parse(text);
    for (auto* r : all) {
        bool ok = r->Parse(text);
        if (ok && !parsed) __builtin_trap();  // nothing succeeds on text that is not JSON
        r->Kept();
    }
    if (!parsed && stat.idle != 60) __builtin_trap();
    ctl::JvolReply vol;
    if (ctl::ReadJvol(text, &vol))
        for (const auto& v : vol.volumes)
            if (v.v.empty()) __builtin_trap();
    ctl::JaReply ja;
    ctl::ReadJa(text, &ja);
    ctl::JrhReply rh;
    ctl::ReadJrh(text, &rh);
    ctl::JrqReply rq;
    ctl::ReadJrq(text, &rq);
    std::string t;
    ctl::ReadJt(text, &t);
    int64_t s;
    std::string refusal;
    ctl::ReadStatus(text, &s, &refusal);
    // A Set-Cookie header of the service, and a URL, as the log shows them.
    ctl::MaskedCookies(text);
    ctl::CookiePair(text);
    ctl::MaskedUrl(text);
    return 0;
}
