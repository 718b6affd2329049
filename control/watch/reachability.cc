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
    c.SetTimeouts(0, 5000, 5000, 5000);
    c.SetUrl(service.cloudBase + "/jt");
    bool ok = c.SendHttpRequest("GET");
    if (!ok && log) log->LogNormal("TestCloudReachable %s/jt: %s", service.cloudBase.c_str(), c.lastErrorText().c_str());
    return ok;
}

}  // namespace ctl
