// The network watch against real programs: TestCloudReachable against
// cloudd (HTTPS with certificates made here).
#include <gtest/gtest.h>

#include "cloud_service.h"
#include "logger.h"
#include "reachability.h"
#include "server_harness.h"
#include "server_studio.h"

namespace {

TEST(WatchE2E, CloudReachableOnlyWithAProvenCertificate) {
    CloudService good("reach_good", CloudService::Cert::Good);
    ASSERT_TRUE(good.start());
    CloudService wrong("reach_wrong", CloudService::Cert::WrongName);
    ASSERT_TRUE(wrong.start());
    ctl::CLogger log(good.dir() + "/logs");
    struct Case {
        const char* what;
        std::string base, caFile;
        bool reachable;
    } cases[] = {
        {"the service with its CA", good.base(), good.caFile(), true},
        {"a certificate the system does not trust", good.base(), "", false},
        {"a certificate for another name", wrong.base(), wrong.caFile(), false},
        {"nobody listening", "https://127.0.0.1:1", good.caFile(), false},
    };
    for (const auto& c : cases) {
        ctl::CHttpService service;
        service.cloudBase = c.base;
        if (!c.caFile.empty()) service.SetCaFile(c.caFile);
        EXPECT_EQ(ctl::TestCloudReachable(service, &log), c.reachable) << c.what;
    }
    log.Close();
    // A failure is logged with the host.
    EXPECT_NE(readFile(good.dir() + "/logs/Brenla.log").find("TestCloudReachable " + wrong.base()), std::string::npos);
}

}  // namespace
