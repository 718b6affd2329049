// TestCloudReachable: does the account service answer? One GET of its "/jt"
// with the agent "UrlTest", a 5 s connect limit and no retry. Certificates are
// checked as on every request (the service's CA file of the studio too): a
// host that cannot prove it is the service does not count as reachable.
#pragma once

namespace ctl {

class CHttpService;
class CLogger;

// True when an HTTP answer came (any status), false when none did.
bool TestCloudReachable(CHttpService& service, CLogger* log);

}  // namespace ctl
