/*
 * Picks the account-service host from this computer's time zone and locale. CurrentTimeZoneName
 * reads the zone, SystemLocaleId maps the locale variables to a number, and ChooseCloudHost
 * combines the two into a host and a china flag. CloudBaseUrl then turns that host into a base
 * URL. A build may define the three host macros before this file does.
 */
#include "cloud_host.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "atomic_file.h"

#ifndef BRENLA_CLOUD_HOST
#define BRENLA_CLOUD_HOST "service.brenla.invalid"
#endif
#ifndef BRENLA_CLOUD_HOST_CHINA
#define BRENLA_CLOUD_HOST_CHINA "cn.service.brenla.invalid"
#endif
#ifndef BRENLA_CLOUD_HOST_FAR_EAST
#define BRENLA_CLOUD_HOST_FAR_EAST "fe.service.brenla.invalid"
#endif

namespace ctl {

namespace {

// The zones a "China Standard Time" or "Taipei Standard Time" computer
// names, with their old aliases.
const char* const kChinaZones[] = {"Asia/Shanghai", "Asia/Chongqing", "Asia/Chungking", "Asia/Harbin", "PRC",
                                   "Asia/Hong_Kong", "Hongkong", "Asia/Macau", "Asia/Macao"};
const char* const kTaipeiZones[] = {"Asia/Taipei", "ROC"};

// Drops everything up to and including the first "zoneinfo/", then a leading posix/ or right/
// tree. For example, "/usr/share/zoneinfo/posix/Asia/Taipei" becomes "Asia/Taipei". A name without
// these parts comes back unchanged.
std::string zoneFromPath(std::string p) {
    size_t at = p.find("zoneinfo/");
    if (at != std::string::npos) p = p.substr(at + 9);
    // posix/ and right/ trees name the same zones.
    for (const char* tree : {"posix/", "right/"})
        if (p.rfind(tree, 0) == 0) p = p.substr(std::string(tree).size());
    return p;
}

struct LocaleName {
    const char* prefix;
    int id;
};
const LocaleName kLocales[] = {
    {"zh_CN", 2052}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_SG", 4100}, {"zh_MO", 5124}, {"ja_JP", 1041},
    {"ko_KR", 1042}, {"en_US", 1033}, {"en_GB", 2057}, {"de_DE", 1031}, {"fr_FR", 1036}, {"es_ES", 3082},
};

}  // namespace

std::string CurrentTimeZoneName(const std::string& etc) {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string z = tz;
        // A leading colon, as in ":Asia/Shanghai", is dropped before the path is reduced.
        if (z[0] == ':') z = z.substr(1);
        return zoneFromPath(z);
    }
    char buf[PATH_MAX];
    // readlink adds no terminator, so only the n bytes it reports are used.
    ssize_t n = ::readlink((etc + "/localtime").c_str(), buf, sizeof buf - 1);
    if (n > 0) return zoneFromPath(std::string(buf, static_cast<size_t>(n)));
    std::string text;
    if (ReadWholeFile(etc + "/timezone", &text)) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    return {};
}

int SystemLocaleId() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string name = v;
        for (const auto& l : kLocales)
            if (name.rfind(l.prefix, 0) == 0) return l.id;
        // The first set variable decides: if it matches no entry, later variables are not
        // consulted and the result is 0.
        return 0;
    }
    return 0;
}

CloudHostChoice ChooseCloudHost(const std::string& zone, int localeId) {
    for (const char* z : kChinaZones) {
        if (zone != z) continue;
        // Only a China zone with locale 2052 reaches the China host and sets china. Asia/Shanghai
        // with 1033, for example, gets the Far-East host.
        if (localeId == 2052) return {BRENLA_CLOUD_HOST_CHINA, true};
        return {BRENLA_CLOUD_HOST_FAR_EAST, false};
    }
    for (const char* z : kTaipeiZones)
        if (zone == z) return {BRENLA_CLOUD_HOST_FAR_EAST, false};
    return {BRENLA_CLOUD_HOST, false};
}

std::string CloudBaseUrl(const std::string& host, bool testMode) {
    return "https://" + host + (testMode ? ":2443" : "");
}

}  // namespace ctl
