// The start-up file as the control application reads it.
#include <gtest/gtest.h>

#include "scratch.h"
#include "startup_file.h"

namespace {

TEST(StartupFile, FiveFieldsAndTheTokenToTheEnd) {
    struct Case {
        const char* text;
        bool ok;
        const char* device;
        int http, https, udp;
        const char* token;
    } cases[] = {
        {"abc 8080 8443 9090 tok\n", true, "abc", 8080, 8443, 9090, "tok"},
        {"abc 8080 8443 9090 tok", true, "abc", 8080, 8443, 9090, "tok"},  // no final line break: all of it
        {"abc 8080 8443 9090 tok\r\n", true, "abc", 8080, 8443, 9090, "tok"},
        {"abc 0 0 0 t k\n", true, "abc", 0, 0, 0, "t k"},                 // the token runs to the end
        {"abc 8080 8443 9090 \n", false, "", 0, 0, 0, ""},                // no token
        {"abc 8080 8443 9090\n", false, "", 0, 0, 0, ""},                 // four fields
        {" 8080 8443 9090 tok\n", false, "", 0, 0, 0, ""},                // no device id
        {"abc 80x 8443 9090 tok\n", false, "", 0, 0, 0, ""},
        {"abc 65536 8443 9090 tok\n", false, "", 0, 0, 0, ""},
        {"abc -1 8443 9090 tok\n", false, "", 0, 0, 0, ""},
        {"abc  8080 8443 9090 tok\n", false, "", 0, 0, 0, ""},            // a doubled blank
        {"abc 8080 8443 9090 tok\n\n", false, "", 0, 0, 0, ""},          // a second line break: not a header value
        {"abc 8080 8443 9090 t\tk\n", false, "", 0, 0, 0, ""},
        {"", false, "", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        ctl::StartupInfo info;
        info.token = "before";
        ASSERT_EQ(ctl::ParseStartupFile(c.text, &info), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(info.token, "before");  // untouched
            continue;
        }
        EXPECT_EQ(info.deviceId, c.device);
        EXPECT_EQ(info.httpPort, c.http);
        EXPECT_EQ(info.httpsPort, c.https);
        EXPECT_EQ(info.udpPort, c.udp);
        EXPECT_EQ(info.token, c.token) << c.text;
    }
    ctl::StartupInfo info;
    std::string dir = scratchFolder();
    EXPECT_FALSE(ctl::ReadStartupFile(dir + "/.tst", &info));
    spill(dir + "/.tst", "dev 1 2 3 zz\n");
    ASSERT_TRUE(ctl::ReadStartupFile(dir + "/.tst", &info));
    EXPECT_EQ(info.token, "zz");
}

}  // namespace
