// What the log may show of a request: URLs with their secret query values
// and cookies with every value written as "***".
#pragma once
#include <string>

namespace ctl {

// "/cmd?i=x&c=secret" with the values of c, p and k (and t of /jrq, the
// social sign-in's handle) written as "***": what goes into the log.
std::string MaskedUrl(const std::string& url);
// Cookies ("a=1; b=2", or a Set-Cookie value) with every value written as
// "***" and the attributes (Path, Expires, Secure ...) kept: what goes into
// the log.
std::string MaskedCookies(const std::string& cookies);
// The "name=value" of a Set-Cookie value (its attributes dropped).
std::string CookiePair(const std::string& setCookie);

}  // namespace ctl
