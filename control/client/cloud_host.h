// Which host of the account service this computer talks to: chosen once by
// its time zone. The China-region host serves "China Standard Time" zones
// when the system's locale is 2052 (zh_CN); the Far-East host serves Taipei,
// and China's zones under any other locale; everyone else gets the default.
#pragma once
#include <string>

namespace ctl {

struct CloudHostChoice {
    std::string host;
    bool china = false;  // the China-region host was chosen
};

// The IANA name of this computer's zone: $TZ (":Area/City", "Area/City" or a
// zoneinfo path), else the /etc/localtime link, else /etc/timezone; "" when
// none tells.
std::string CurrentTimeZoneName(const std::string& etc = "/etc");
// The locale number of LC_ALL / LC_CTYPE / LANG (the first that is set):
// 2052 for zh_CN, 1028 zh_TW, 3076 zh_HK, 1033 en_US ..., 0 when unknown.
int SystemLocaleId();
CloudHostChoice ChooseCloudHost(const std::string& zone, int localeId);
// "https://<host>" with ":2443" in test mode.
std::string CloudBaseUrl(const std::string& host, bool testMode);

}  // namespace ctl
