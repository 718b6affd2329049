#include "reachability.h"

#include "http_client.h"
#include "logger.h"
#include "server_studio.h"

namespace ctl {

bool TestCloudReachable(CHttpService& service, CLogger* log) {
    HttpClient c;
    c.CopySettingsFrom(service.client());
    c.SetAdditionalHeaders("");
    c.SetUserAgent("UrlTest");
    // One try within the limits: a service that does not answer is
    // unreachable now, not after three waits of 5 s.
    c.SetTimeouts(0, 5000, 5000, 5000);
    c.SetAttempts(1);
    c.SetUrl(service.cloudBase + "/jt");
    bool ok = c.SendHttpRequest("GET");
    if (!ok && log) log->LogNormal("TestCloudReachable %s/jt: %s", service.cloudBase.c_str(), c.lastErrorText().c_str());
    return ok;
}

}  // namespace ctl
