#include "av_profile.h"

#include <cstdlib>
#include <cstring>

#include "cfg.h"

namespace {
constexpr long kMaxField = 10000000;
}  // namespace

void setDefaultAVProf(AVProfileTable& table, const char* text) {
    const char* p = text ? text : kBuiltinAVProfile;
    std::memset(&table, 0, sizeof table);
    for (int row = kProfileCount - 1; row >= 0; --row) {
        int* fields[] = {&table[row].video_bitrate, &table[row].width, &table[row].height,
                         &table[row].audio_bitrate, &table[row].audio_channel};
        for (int* field : fields) {
            if (*p == '\0') return;
            // strtol stops at the ","; anything it cannot read counts as 0.
            long v = std::strtol(p, nullptr, 0);
            // No rate or size is negative or this large: read as missing, so
            // the arithmetic on them cannot overflow.
            if (v < 0 || v > kMaxField) v = 0;
            *field = static_cast<int>(v);
            const char* comma = std::strchr(p, ',');
            p = comma ? comma + 1 : p + std::strlen(p);
        }
    }
}

std::string configuredAVProfile() {
    PUVal v = pcfgVal("defaultAVProfile");
    if (v && v->hasText() && !v->str().empty()) return v->str();
    return kBuiltinAVProfile;
}
