// The registration server's devices, notifications and invitations end to
// end: the real server, its sbin scripts and deliver, an SMTP sink and a
// push-gateway stand-in (HTTP/2 over TLS) on loopback.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process.h"
#include "server_harness.h"
#include "test_services.h"

namespace fs = std::filesystem;

namespace {

// Each test gets an SMTP sink and a push gateway, both started in SetUp before any server; the
// digests join user, password and a fixed suffix through adjacent string literals, so "rec" "pw2"
// "quillmarten" is one string.
class Registration : public ::testing::Test {
protected:
    const std::string digest = sha1Hex("ann@example.com" "pw1" "quillmarten");
    const std::string recDigest = sha1Hex("rec" "pw2" "quillmarten");
    Service sink{"smtp", "smtp_sink.py"};
    Service gateway{"push", "push_gateway.py", {"@/cert.pem", "@/key.pem"}};

    void SetUp() override {
        auto cert = os::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", gateway.dir() + "/key.pem",
                                    "-out", gateway.dir() + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                                    "-addext", "subjectAltName=IP:127.0.0.1"});
        ASSERT_TRUE(cert.ok()) << cert.output;
        ASSERT_TRUE(sink.start());
        ASSERT_TRUE(gateway.start());
    }
    // sbinTimeLimit 5 is what turns the sleeping doinvite.sh below into a timeout; pushURL ends in
    // /3/device/ so each POST path is that prefix plus one token.
    std::string cnf() const {
        return "vxRegServer 1\nvxLogLevel 3\nsbinTimeLimit 5\npushURL https://127.0.0.1:" +
               std::to_string(gateway.port()) + "/3/device/\npushCAFile " + gateway.dir() +
               "/cert.pem\nsmtpURL smtp://127.0.0.1:" + std::to_string(sink.port()) +
               "\nmailFrom noreply@brenla.test\n";
    }
    // Challenge and answer: take token t from /jt, send sha1Hex(digest + t) to /ja, and turn the
    // session id into a Cookie header line ending in CRLF, ready to pass to get.
    static std::string signIn(const ServerUnderTest& s, const std::string& user, const std::string& d) {
        std::string t = commandReply(s, "/jt")["t"].asString();
        Json::Value r = commandReply(s, "/ja?i=" + queryEncode(user) + "&t=" + t + "&c=" + sha1Hex(d + t));
        EXPECT_EQ(r["s"].asInt(), 0) << r;
        return "Cookie: vxsid=" + r["i"].asString() + "\r\n";
    }
    // A reply that does not parse fails the test with its target named.
    static Json::Value as(const ServerUnderTest& s, const std::string& cookie, const std::string& target) {
        Json::Value v;
        EXPECT_TRUE(parseReply(s.get(target, cookie).body, &v)) << target;
        return v;
    }
    // Each device becomes "device:token" in reply order, so the expected lists rely on the
    // server's order.
    static std::vector<std::string> devicesOf(const ServerUnderTest& s, const std::string& cookie) {
        std::vector<std::string> out;
        Json::Value list = as(s, cookie, "/jld");
        for (const auto& d : list["l"]) out.push_back(d["d"].asString() + ":" + d["t"].asString());
        return out;
    }
};

TEST_F(Registration, DevicesNotificationsAndInvitations) {
    ServerUnderTest s("registration", cnf());
    // Ann's name goes in as "Ann;O'Neil"; the mail is expected to show "Ann O'Neil" and the push
    // "O'Neil" as the last name.
    ASSERT_TRUE(s.start({"useradd ann@example.com " + digest + " Ann;O'Neil", "useradd rec " + recDigest}));
    // Sign-in waits until rec's useradd, the second command, has reported status 0 on the console.
    ASSERT_TRUE(poll([&] { return s.consoleOutput().find("useradd,rec,0") != std::string::npos; }));
    std::string rec = signIn(s, "rec", recDigest), ann = signIn(s, "ann@example.com", digest);

    // Devices: two share a token; a "-" in a token changes nothing; a device moves between users.
    for (const char* q : {"d=dev1&t=TOKA&a=1", "d=dev2&t=TOKA&a=1", "d=dev3&t=GONE&a=0", "d=dev4&t=TOKD"})
        EXPECT_EQ(as(s, rec, std::string("/jrd?") + q)["s"].asInt(), 0) << q;
    // Both refusals leave dev1 on TOKA, as the list below shows.
    EXPECT_EQ(as(s, rec, "/jrd?d=dev1&t=TO-KA")["s"].asInt(), -20);
    EXPECT_EQ(as(s, rec, "/jrd?d=dev%27x&t=TOKA")["s"].asInt(), -20);
    EXPECT_EQ(as(s, rec, "/jdd?d=dev4")["s"].asInt(), 0);
    // The injection-shaped id matches no device: the reply is still 0 and only dev4, deleted
    // above, is gone.
    EXPECT_EQ(as(s, rec, "/jdd?d=" + queryEncode("x' or '1'='1"))["s"].asInt(), 0);
    EXPECT_EQ(devicesOf(s, rec), (std::vector<std::string>{"dev1:TOKA", "dev2:TOKA", "dev3:GONE"}));
    EXPECT_EQ(as(s, ann, "/jrd?d=dev9&t=TOKZ")["s"].asInt(), 0);
    // Registering dev9 for rec takes it away from ann, whose list becomes empty.
    EXPECT_EQ(as(s, rec, "/jrd?d=dev9&t=TOKR&a=2")["s"].asInt(), 0);
    EXPECT_EQ(devicesOf(s, ann), std::vector<std::string>{});
    EXPECT_EQ(devicesOf(s, rec), (std::vector<std::string>{"dev1:TOKA", "dev2:TOKA", "dev3:GONE", "dev9:TOKR"}));
    EXPECT_EQ(as(s, rec, "/jdd?d=dev9")["s"].asInt(), 0);
    // Without a session cookie the list is refused with -1.
    EXPECT_EQ(commandReply(s, "/jld")["s"].asInt(), -1);

    // An invitation: one mail with the names and the message; header text stays in its header.
    Json::Value iv = as(s, ann, "/jsivt?i=bob%40example.com&n=" + queryEncode("Holiday\r\nBcc: eve@x.com") +
                                    "&m=" + queryEncode("See you $(id) \"soon\""));
    EXPECT_EQ(iv["s"].asInt(), 0);
    ASSERT_TRUE(poll([&] { return mails(sink).size() == 1; }));
    std::string mail = mails(sink)[0];
    std::string head = mail.substr(0, mail.find("\r\n\r\n"));
    EXPECT_NE(head.find("X-Envelope-To: bob@example.com"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nBcc"), std::string::npos) << head;
    // The body is base64 after the first blank line; finding $(id) unexpanded shows no shell
    // evaluated the message.
    std::string body = base64Decode(mail.substr(mail.find("\r\n\r\n") + 4));
    EXPECT_NE(body.find("Ann O'Neil (ann@example.com)"), std::string::npos) << body;
    EXPECT_NE(body.find("See you $(id) \"soon\""), std::string::npos) << body;
    EXPECT_EQ(as(s, ann, "/jsivt?n=x")["s"].asInt(), -20);
    EXPECT_EQ(as(s, ann, "/jsivt?i=" + queryEncode("bob@example.com,eve@x.com"))["s"].asInt(), 0);
    EXPECT_TRUE(s.waitForLog("e,mail,exit,2"));  // not one plain address: nothing sent

    // Refusal, a stopped sink, a stuck script: logged, and serving goes on.
    writeFile(sink.dir() + "/mode", "550");
    EXPECT_EQ(as(s, ann, "/jsivt?i=bob%40example.com")["s"].asInt(), 0);
    EXPECT_TRUE(s.waitForLog("e,mail,exit,1,deliver: mail refused: 550"));
    sink.stop();
    EXPECT_EQ(as(s, ann, "/jsivt?i=bob%40example.com")["s"].asInt(), 0);
    EXPECT_TRUE(s.waitForLog("e,mail,exit,3"));
    fs::create_directories(s.workDir() + "/sbin");
    // The sleeping script in the work folder's sbin runs past sbinTimeLimit; after all three
    // failures the sink still holds only the first mail.
    writeFile(s.workDir() + "/sbin/doinvite.sh", "sleep 60\n");
    EXPECT_EQ(as(s, ann, "/jsivt?i=bob%40example.com")["s"].asInt(), 0);
    EXPECT_TRUE(s.waitForLog("e,mail,timeout"));
    EXPECT_EQ(mails(sink).size(), 1u);
    EXPECT_EQ(commandReply(s, "/jt")["s"].asInt(), 0);
    ASSERT_EQ(s.shutdown(), 1);

    // Notifications (queued on the console of the next run): one POST per
    // distinct token; a 410 is logged and the next device still gets its own.
    writeFile(gateway.dir() + "/gone", "GONE\n");
    // The devices from the first run remain: dev1 and dev2 share TOKA, so two POSTs, TOKA then
    // GONE, and deleted dev9 gets none.
    ASSERT_TRUE(s.start({"iosnotify rec ann@example.com Ann O'Neil Pics\"$(touch_pwned) see `id` here"}));
    ASSERT_TRUE(s.waitForLog("iosnotify,rec,", 2));
    auto posts = gatewayRequests(gateway);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["path"].asString(), "/3/device/TOKA");
    EXPECT_EQ(posts[1]["path"].asString(), "/3/device/GONE");
    Json::Value push;
    ASSERT_TRUE(Json::Reader().parse(posts[0]["body"].asString(), push));
    EXPECT_EQ(push["share"].asString(), "Pics\"$(touch_pwned)");
    EXPECT_EQ(push["message"].asString(), "see `id` here");
    EXPECT_EQ(push["last"].asString(), "O'Neil");
    EXPECT_EQ(push["mode"].asInt(), 1);
    EXPECT_TRUE(s.waitForLog("e,iosnotify,exit,1,deliver: push refused: 410"));
    // Neither a file made by $(touch_pwned) nor iosnotify.dat may remain in the work folder.
    EXPECT_FALSE(fs::exists(s.workDir() + "/touch_pwned"));
    EXPECT_FALSE(fs::exists(s.workDir() + "/iosnotify.dat"));
    EXPECT_EQ(commandReply(s, "/jt")["s"].asInt(), 0);
    ASSERT_EQ(s.shutdown(), 1);
    std::string log = s.log();
    // Logged requests show tokens as "*", so no raw TOKA followed by & appears.
    EXPECT_EQ(log.find("TOKA&"), std::string::npos);
    EXPECT_NE(log.find("/jrd?d=dev1&t=*&a=1"), std::string::npos);
}

}  // namespace
