// Command ids, managers, reply records, direct requests and digests.
#include <gtest/gtest.h>

#include "digest.h"
#include "direct_requests.h"
#include "http_client.h"
#include "server_studio.h"

using namespace ctl;

namespace {

// The manager key sits above the low 16 bits: CommandId(5, 14) is 5 << 16 | 14 = 0x5000E, which
// ManagerKey and SubCommand split again.
TEST(Managers, CommandIdsReachTheirManagersUrls) {
    CServerStudio studio;
    studio.httpPort = 5555;
    studio.cloudBase = "https://cloud.invalid";
    studio.settings.deviceid = "dev 1";
    EXPECT_EQ(CommandId(5, 14), 0x5000Eu);
    EXPECT_EQ(ManagerKey(0x5000E), 5u);
    EXPECT_EQ(SubCommand(0x5000E), 14u);
    // Loopback managers build on httpPort and cloud ones on cloudBase; a parameter is form-encoded
    // (space to "+", "&" to %26), and an empty one for jud falls back to settings.deviceid.
    // Unknown sub-commands give "".
    struct Case {
        uint32_t id;
        const char* param;
        const char* url;
    } cases[] = {
        {0x20001, "", "http://127.0.0.1:5555/job"},
        {0x40005, "", "https://cloud.invalid/jlo"},
        {0x40006, "", "https://cloud.invalid/jud?d=dev+1"},
        {0x40006, "a&b", "https://cloud.invalid/jud?d=a%26b"},
        {0x5000C, "", "http://127.0.0.1:5555/jstat"},
        {0x5000D, "", "http://127.0.0.1:5555/jscs?d=1"},
        {0x5000E, "", "http://127.0.0.1:5555/serviceShutdown"},
        {0x5000F, "", "http://127.0.0.1:5555/jad"},
        {0x60007, "", "http://127.0.0.1:5555/jvol"},
        {0x50010, "", ""},  // unknown sub-command
        {0x20002, "", ""},
        {0x70011, "", ""},  // filled by the playlist work
    };
    for (const auto& c : cases) {
        CBaseManager* m = studio.Manager(static_cast<int>(ManagerKey(c.id)));
        ASSERT_NE(m, nullptr) << std::hex << c.id;
        EXPECT_EQ(m->GetKind(), static_cast<int>(ManagerKey(c.id)));
        EXPECT_EQ(m->BuildUrl(static_cast<int>(SubCommand(c.id)), c.param), c.url) << std::hex << c.id;
    }
    EXPECT_EQ(studio.Manager(3), nullptr);
    EXPECT_EQ(studio.GetKind(), kStudio);

    // An unknown command fails before any transfer: the client's empty-URL error.
    std::string reply;
    // An empty URL fails inside the client before any connection: the reply becomes kCannotConnect
    // and lastError records the empty URL.
    EXPECT_FALSE(studio.Send(0x50010, "", &reply));
    EXPECT_EQ(reply, kCannotConnect);
    EXPECT_EQ(studio.client().lastError(), HttpClient::kErrEmptyUrl);
    EXPECT_FALSE(studio.Send(0x30001, "", &reply));  // no manager 3
}

TEST(Records, RepliesAndTheirRules) {
    CMiscellaneousManager misc(nullptr);
    // Any JSON ends the shutdown well; text that is not JSON does not.
    EXPECT_TRUE(misc.Parse("{\"s\":0}\n", 14, ""));
    EXPECT_TRUE(misc.Parse("[]", 14, ""));
    EXPECT_FALSE(misc.Parse(kCannotConnect, 14, ""));

    auto jstat = [&]() { return static_cast<const CJstatInfo*>(misc.Record(12)); };
    EXPECT_TRUE(misc.Parse("{\"s\":0,\"o\":1,\"i\":3}", 12, ""));
    EXPECT_TRUE(jstat()->online);
    EXPECT_EQ(jstat()->idle, 3u);
    // An offline reply keeps the last idle; text that is not JSON fails and resets idle to 60; a
    // negative s fails; values of odd types still succeed without throwing.
    EXPECT_TRUE(misc.Parse("{\"s\":0,\"o\":0,\"i\":9}", 12, ""));
    EXPECT_FALSE(jstat()->online);
    EXPECT_EQ(jstat()->idle, 3u);  // kept while offline
    EXPECT_FALSE(misc.Parse("not json", 12, ""));
    EXPECT_EQ(jstat()->idle, 60u);
    EXPECT_FALSE(misc.Parse("{\"s\":-1,\"m\":\"Invalid session\"}", 12, ""));
    EXPECT_TRUE(misc.Parse("{\"s\":\"0\",\"o\":\"x\",\"i\":[1]}", 12, ""));  // odd types: no throw

    EXPECT_TRUE(misc.Parse("{\"s\":0}", 13, ""));
    EXPECT_TRUE(misc.Record(13)->result());
    EXPECT_FALSE(misc.Parse("{\"s\":-17,\"m\":\"x\"}", 13, ""));
    EXPECT_FALSE(misc.Record(13)->result());

    EXPECT_TRUE(misc.Parse("{\"s\":0,\"l\":\"devinfo\"}", 15, ""));
    EXPECT_EQ(static_cast<const CDeviceInfo*>(misc.Record(15))->l, "devinfo");
    EXPECT_FALSE(misc.Parse("{\"s\":0}", 99, ""));  // unknown sub-command

    CJobInfo job;
    EXPECT_TRUE(job.Parse(R"({"s":0,"l":[{"d":{"l":[{"i":0,"c":[10,1]},{"i":2,"c":[5]}]}}]})"));
    EXPECT_EQ(job.done, 15);
    EXPECT_TRUE(job.busy);
    // A "c" that is empty or not an array counts nothing, and busy is then false.
    EXPECT_TRUE(job.Parse(R"({"s":0,"l":[{"d":{"l":[{"i":0,"c":[]},{"c":"x"}]}}]})"));
    EXPECT_EQ(job.done, 0);
    EXPECT_FALSE(job.busy);
    EXPECT_TRUE(job.Parse(R"({"s":0,"l":"odd"})"));  // parses: success, nothing counted
    EXPECT_FALSE(job.Parse("{\"s\":0,"));
    auto copy = job.Clone();
    EXPECT_EQ(copy->GetPath(), "/job");
}

// Each builder percent-encodes its values ("+" %2B, "@" %40, "=" %3D, "'" %27) and turns spaces
// into "+"; JaPath lower-cases the address and sets c to SignInCredential of its third and second
// arguments.
TEST(DirectRequests, PathsEncodeEveryValue) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {JaPath("Ann.B+C@Example.COM", "ch al", "d1"),
         "/ja?i=ann.b%2Bc%40example.com&t=ch+al&c=" + SignInCredential("d1", "ch al")},
        {JuaPath("dev", "k&y"), "/jua?d=dev&k=k%26y"},
        {JrrPath("a@b.c", "dig", "Jo Ann", "O'Neil&Co"), "/jrr?u=a%40b.c&p=dig&f=Jo+Ann&l=O%27Neil%26Co"},
        {JrsPath("x+y@z"), "/jrs?u=x%2By%40z"},
        {JrqPath("t=1"), "/jrq?t=t%3D1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // Only c in /ja, p in /jrr, k in /jua and t in /jrq are hidden; the whole path must match
    // (xjrq is kept), and the name must be whole and followed by "=" (cc=1 and a bare c are kept).
    struct Mask {
        const char* url;
        const char* logged;
    } masks[] = {
        {"https://h/ja?i=a%40b&t=x&c=abcdef", "https://h/ja?i=a%40b&t=x&c=***"},
        {"https://h/jrr?u=a&p=dig&f=F&l=L", "https://h/jrr?u=a&p=***&f=F&l=L"},
        {"https://h/jua?d=dev&k=key", "https://h/jua?d=dev&k=***"},
        {"https://h/jlo", "https://h/jlo"},
        {"https://h/jrq?t=dev-123abc", "https://h/jrq?t=***"},
        {"https://h/xjrq?t=1", "https://h/xjrq?t=1"},
        {"https://h/x?cc=1&c", "https://h/x?cc=1&c"},
    };
    for (const auto& m : masks) EXPECT_EQ(MaskedUrl(m.url), m.logged);
}

// Volumes with a string "v" are dropped while 7.0 is read as "7"; a top-level array fails. A
// failed ja keeps its "d" text as the reason, and the string "junk" still counts as a device.
// ReadJt needs a string t; ReadStatus succeeds for negative s.
TEST(DirectRequests, ReadersTakeWhatTheyKnow) {
    JvolReply vol;
    ASSERT_TRUE(ReadJvol(R"({"s":0,"volumes":[{"v":3,"m":"/m","vname":"M","vtype":"f"},{"v":"x"},{"v":7.0}]})",
                         &vol));
    ASSERT_EQ(vol.volumes.size(), 2u);
    EXPECT_EQ(vol.volumes[0].v, "3");
    EXPECT_EQ(vol.volumes[0].vname, "M");
    EXPECT_EQ(vol.volumes[1].v, "7");
    EXPECT_FALSE(ReadJvol("[1]", &vol));

    JaReply ja;
    ASSERT_TRUE(ReadJa(R"({"s":-23,"d":"Authentication failed"})", &ja));
    EXPECT_EQ(ja.reason, "Authentication failed");
    ASSERT_TRUE(ReadJa(R"({"s":0,"w":"w","t":"t","i":"i","f":"Ann","l":"Lee",
        "d":[{"n":"dev1","m":"m","l":"l","h":"h","v":{"s":1,"m":2,"n":3},"z":5},"junk"]})", &ja));
    EXPECT_EQ(ja.f, "Ann");
    ASSERT_EQ(ja.devices.size(), 2u);
    EXPECT_EQ(ja.devices[0].n, "dev1");
    EXPECT_EQ(ja.devices[0].vn, 3);
    EXPECT_EQ(ja.devices[0].z.asInt(), 5);

    std::string t;
    EXPECT_TRUE(ReadJt(R"({"s":0,"t":"65a1"})", &t));
    EXPECT_EQ(t, "65a1");
    EXPECT_FALSE(ReadJt(R"({"s":0,"t":5})", &t));
    JrhReply rh;
    ASSERT_TRUE(ReadJrh(R"({"s":0,"r":"home"})", &rh));
    EXPECT_EQ(rh.r, "home");
    JrqReply rq;
    ASSERT_TRUE(ReadJrq(R"({"s":0,"i":"a","h":"b"})", &rq));
    EXPECT_EQ(rq.h, "b");
    int64_t s = 5;
    ASSERT_TRUE(ReadStatus(R"({"s":-41})", &s));
    EXPECT_EQ(s, -41);
}

TEST(Digests, PasswordAndCredential) {
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The user name in lower case, the password, the salt word.
    EXPECT_EQ(PasswordDigest("Ann@X.com", "Secret"), Sha1Hex("ann@x.comSecretquillmarten"));
    EXPECT_EQ(SignInCredential("d", "65a1"), Sha1Hex("d65a1"));
    // The bytes of "Ä" stay as they are; only A to Z become lower case.
    EXPECT_EQ(LowerAscii("ÄB@C"), "Äb@c");  // only ASCII letters change
}

// Both failures come before any connection: first the empty URL, then the method "PUT", which
// gives kErrBadMethod.
TEST(HttpClientRules, EmptyUrlAndUnknownMethod) {
    HttpClient c;
    EXPECT_FALSE(c.SendHttpRequest("GET"));
    EXPECT_EQ(c.lastError(), HttpClient::kErrEmptyUrl);
    c.SetUrl("http://127.0.0.1:1/x");
    EXPECT_EQ(c.hostName(), "127.0.0.1");
    EXPECT_FALSE(c.SendHttpRequest("PUT"));
    EXPECT_EQ(c.lastError(), HttpClient::kErrBadMethod);
    EXPECT_TRUE(IsLoopbackUrl("http://127.0.0.1:38888/jvol"));
    EXPECT_TRUE(IsLoopbackUrl("http://[::1]:1/"));
    EXPECT_FALSE(IsLoopbackUrl("https://127.0.0.1.evil.invalid/"));
    EXPECT_FALSE(IsLoopbackUrl("https://user@evil.invalid/?h=127.0.0.1"));
}

}  // namespace
