// The account service's host by time zone and locale.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_host.h"
#include "scratch.h"

namespace {

// Both the host and the china flag must match. Shanghai, PRC and Hong_Kong with 2052 pick the cn
// host; the same zones with another number, and Taipei even with 2052, pick the fe host; other
// zones, or none, give the plain host.
TEST(CloudHost, ChosenByZoneAndLocale) {
    struct Case {
        const char* zone;
        int locale;
        const char* host;
        bool china;
    } cases[] = {
        {"Asia/Shanghai", 2052, "cn.service.brenla.invalid", true},
        {"Asia/Shanghai", 1033, "fe.service.brenla.invalid", false},
        {"PRC", 2052, "cn.service.brenla.invalid", true},
        {"Asia/Chongqing", 0, "fe.service.brenla.invalid", false},
        {"Asia/Hong_Kong", 2052, "cn.service.brenla.invalid", true},
        {"Asia/Taipei", 1028, "fe.service.brenla.invalid", false},
        {"Asia/Taipei", 2052, "fe.service.brenla.invalid", false},
        {"Europe/Berlin", 2052, "service.brenla.invalid", false},
        {"Asia/Tokyo", 1041, "service.brenla.invalid", false},
        {"", 0, "service.brenla.invalid", false},
    };
    for (const auto& c : cases) {
        auto got = ctl::ChooseCloudHost(c.zone, c.locale);
        EXPECT_EQ(got.host, c.host) << c.zone << " " << c.locale;
        EXPECT_EQ(got.china, c.china) << c.zone;
    }
    // The china flag adds port 2443; otherwise the URL has no port.
    EXPECT_EQ(ctl::CloudBaseUrl("h.invalid", false), "https://h.invalid");
    EXPECT_EQ(ctl::CloudBaseUrl("h.invalid", true), "https://h.invalid:2443");
}

// CurrentTimeZoneName takes the etc directory as an argument, so the test writes localtime and
// timezone into a scratch folder. TZ wins, with a leading ":" and a zoneinfo prefix (posix
// included) removed; without TZ the localtime link target, even a relative one, is tried, then the
// timezone file with its newline trimmed.
TEST(CloudHost, ZoneFromTzOrTheSystemFiles) {
    std::string dir = scratchFolder();
    std::string etc = dir + "/etc";
    std::filesystem::create_directories(etc);
    struct Case {
        const char* tz;  // null: unset
        const char* link;
        const char* file;
        const char* zone;
    } cases[] = {
        {"Asia/Shanghai", nullptr, nullptr, "Asia/Shanghai"},
        {":Asia/Taipei", nullptr, nullptr, "Asia/Taipei"},
        {"/usr/share/zoneinfo/posix/Asia/Shanghai", nullptr, nullptr, "Asia/Shanghai"},
        {nullptr, "../usr/share/zoneinfo/Asia/Shanghai", nullptr, "Asia/Shanghai"},
        {nullptr, nullptr, "Asia/Taipei\n", "Asia/Taipei"},
        {nullptr, nullptr, nullptr, ""},
    };
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    const char* saved = std::getenv("TZ");
    std::string keep = saved ? saved : "";
    for (const auto& c : cases) {
        // Both files are removed before each case so one case's files never decide the next;
        // removing a missing file does nothing.
        std::filesystem::remove(etc + "/localtime");
        std::filesystem::remove(etc + "/timezone");
        if (c.tz) setenv("TZ", c.tz, 1);
        else unsetenv("TZ");
        if (c.link) std::filesystem::create_symlink(c.link, etc + "/localtime");
        if (c.file) spill(etc + "/timezone", c.file);
        EXPECT_EQ(ctl::CurrentTimeZoneName(etc), c.zone) << (c.tz ? c.tz : c.link ? c.link : c.file ? c.file : "-");
    }
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
}

// The first non-empty of LC_ALL, LC_CTYPE and LANG decides, so "C" in LC_ALL gives 0 despite LANG;
// the codeset after the dot does not matter.
TEST(CloudHost, LocaleNumberFromTheEnvironment) {
    struct Case {
        const char* all;
        const char* ctype;
        const char* lang;
        int id;
    } cases[] = {
        {"zh_CN.UTF-8", nullptr, "en_US.UTF-8", 2052},
        {nullptr, "zh_TW.UTF-8", "zh_CN.UTF-8", 1028},
        {nullptr, nullptr, "zh_CN.GB18030", 2052},
        {"", nullptr, "en_US.UTF-8", 1033},  // empty means unset
        {"C", nullptr, "zh_CN.UTF-8", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        c.all ? setenv("LC_ALL", c.all, 1) : unsetenv("LC_ALL");
        c.ctype ? setenv("LC_CTYPE", c.ctype, 1) : unsetenv("LC_CTYPE");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        EXPECT_EQ(ctl::SystemLocaleId(), c.id) << (c.all ? c.all : "") << "/" << (c.lang ? c.lang : "");
    }
    // The variables are unset, not restored, after the cases.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
}

}  // namespace
