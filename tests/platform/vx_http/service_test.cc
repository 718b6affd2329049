// The service's life: start-up file, built-in commands, TLS, shutdown with
// its clean-up hooks, and the same seen from outside as a program.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "http.h"
#include "process.h"
#include "server_fixture.h"
#include "test_client.h"

namespace fs = std::filesystem;

namespace {

// Counts runs of the clean-up hook that ServiceTest registers; it is atomic because
// vxServiceFramework, which the tests expect to run the hook, is called on the fixture's serving
// thread.
std::atomic<int> cleanups{0};

struct TstLine {
    std::string device, token;
    int http = -1, https = -1, udp = -1;
    bool endsWithNewline = false;
};

TstLine readTst(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TstLine t;
    t.endsWithNewline = !text.empty() && text.back() == '\n';
    // Five fields split at single spaces; the token runs to the file's last character.
    size_t a = text.find(' '), b = text.find(' ', a + 1), c = text.find(' ', b + 1), d = text.find(' ', c + 1);
    // With fewer than four spaces the defaults stay: empty strings and -1 ports, so a missing file
    // fails the port checks.
    if (d == std::string::npos) return t;
    t.device = text.substr(0, a);
    t.http = std::stoi(text.substr(a + 1, b - a - 1));
    t.https = std::stoi(text.substr(b + 1, c - b - 1));
    t.udp = std::stoi(text.substr(c + 1, d - c - 1));
    // The length stops one short of the end, leaving out the final newline that endsWithNewline
    // reports. For "D 8080 0 9090 abc\n" the last space is at 13, the size is 18, and the token is
    // "abc".
    t.token = text.substr(d + 1, text.size() - d - 2);
    return t;
}

// Binds to port 0 on loopback, reads back the port the kernel assigned, then closes the socket so
// the server can take it. Nothing holds the port afterwards, which TlsTest's SetUp allows for.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class ServiceTest : public HttpServerTest {
protected:
    void configure() override {
        setU32("udpPort", 9090);
        // configure runs once per SetUp, so the counter starts at zero for every test before the
        // hook is registered.
        cleanups = 0;
        vxRegAppCleanup([] { ++cleanups; });
        // A public /tok route with a known reply, {"s":0}, which tests use to check that the
        // service still answers.
        vxRegHttpIP("tok", [](HTTPREQ* req) { return jerr(req, 0); }, VXACC_PUBLIC);
    }
};

TEST_F(ServiceTest, StartupFileNamesThePortsAndKeepsTheDeviceId) {
    std::string tst = path("xdg/Brenla/logs/.tst");
    EXPECT_EQ(vxStartupFilePath(), tst);
    TstLine t = readTst(tst);
    EXPECT_TRUE(t.endsWithNewline);
    EXPECT_EQ(t.device, vxDeviceId());
    EXPECT_EQ(t.device.size(), 32u);
    EXPECT_EQ(t.http, port);
    EXPECT_EQ(t.https, 0);
    EXPECT_EQ(t.udp, 9090);
    EXPECT_EQ(t.token, vxStartToken());
    EXPECT_FALSE(t.token.empty());

    // Another run: the same device id, the new port, a new token.
    ASSERT_EQ(stopServing(), 0);
    // Removing the start-up file means the next readTst can only see what the second run writes.
    fs::remove(tst);
    char arg0[] = "again";
    char* argv[] = {arg0, nullptr};
    // vxMainInit runs again in the same process before serving restarts, as a new start of the
    // program would.
    ASSERT_EQ(vxMainInit(1, argv, "vx.log"), 0);
    startServing();
    TstLine t2 = readTst(tst);
    EXPECT_EQ(t2.device, t.device);
    EXPECT_EQ(t2.http, vxHttpPort());
    EXPECT_NE(t2.token, t.token);
}

TEST_F(ServiceTest, ShutdownIsLocalAndRunsTheCleanUp) {
    HttpReply far = httpGet(port, "/serviceShutdown", "", "127.0.0.2");
    EXPECT_EQ(far.body, "{\"s\":-1,\"m\":\"Invalid session\"}\n");
    EXPECT_EQ(httpGet(port, "/tok").body, "{\"s\":0}");
    EXPECT_EQ(cleanups, 0);

    // A client in the middle of a keep-alive connection is let go too.
    TestConn open(port);
    HttpReply r;
    ASSERT_TRUE(open.send("GET /tok HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Reading the whole reply leaves this keep-alive connection open and idle, which is the state
    // the shutdown must end.
    ASSERT_TRUE(open.readReply(&r));

    HttpReply bye = httpGet(port, "/serviceShutdown");
    EXPECT_EQ(bye.body, "{\"s\":0}\n");
    EXPECT_EQ(stopServing(), 0);
    EXPECT_GE(cleanups, 1);
    EXPECT_TRUE(open.waitClosed());
    TestConn after(port);
    // A new connection fails once shutdown is done, because nothing listens on the port any more.
    EXPECT_FALSE(after.ok());
}

TEST_F(ServiceTest, PortInUseIsAFailureToStart) {
    ASSERT_EQ(stopServing(), 0);
    // Our own listener holds a port; a second server cannot have it.
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    // With IPV6_V6ONLY off, the IPv6 wildcard socket also takes the port for IPv4, so the server
    // can bind it on neither family.
    int zero = 0;
    ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    setU32("httpPort", ntohs(a.sin6_port));
    int before = cleanups;
    // Called directly on the test thread. With the port taken it returns -1 and does not block, so
    // the test goes on.
    EXPECT_EQ(vxServiceFramework(), -1);
    EXPECT_EQ(cleanups, before);  // nothing served, nothing to clean
    ::close(holder);
    // The port free again, serving works.
    setU32("httpPort", 0);
    startServing();
    EXPECT_EQ(httpGet(port, "/tok").body, "{\"s\":0}");
}

TEST_F(ServiceTest, StatusTellsOnlineAndIdleTime) {
    HttpReply s = httpGet(port, "/jstat");
    EXPECT_EQ(jsonMember(s.body, "s"), "0");
    EXPECT_EQ(jsonMember(s.body, "o"), "1");
    // Status requests are no client activity.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    int idleBefore = std::stoi(jsonMember(httpGet(port, "/jstat").body, "i"));
    // After 3.1 s with only /jstat requests the idle figure must reach 3. One /tok request then
    // has to make it smaller.
    EXPECT_GE(idleBefore, 3);
    httpGet(port, "/tok");
    int idleAfter = std::stoi(jsonMember(httpGet(port, "/jstat").body, "i"));
    EXPECT_LT(idleAfter, idleBefore);

    vxSetOnline(false);
    EXPECT_EQ(jsonMember(httpGet(port, "/jstat").body, "o"), "0");
    EXPECT_EQ(jsonMember(httpGet(port, "/jstat", "", "127.0.0.2").body, "s"), "-1");
}

TEST_F(ServiceTest, MessageHookAndVersion) {
    // Before any handler is registered, the hook answers 0.
    EXPECT_EQ(appVXMsgHandler(16, nullptr, nullptr), 0);
    // The handler claims only ops 16 and 17, so op 18 still gives 0.
    vxRegAppVXMsgHandler([](int op, VXPKT*, VXCon*) { return op == 16 || op == 17 ? 1 : 0; });
    EXPECT_EQ(appVXMsgHandler(16, nullptr, nullptr), 1);
    EXPECT_EQ(appVXMsgHandler(18, nullptr, nullptr), 0);
    vxRegAppVersion("0-1-2-130802-a");
    EXPECT_STREQ(vxAppVersion(), "0-1-2-130802-a");
}

class TlsTest : public HttpServerTest {
protected:
    int tlsPort = 0;
    void configure() override {
        tlsPort = freePort();
        setU32("httpsPort", static_cast<uint32_t>(tlsPort));
        vxRegHttpIP("tok", [](HTTPREQ* req) { return jerr(req, 0); }, VXACC_PUBLIC);
    }
    // The port is free when picked, but another test may bind it before the
    // server does: then serving starts again on a new pick.
    void SetUp() override {
        HttpServerTest::SetUp();
        // Retries at most five times. If the server still lacks the picked port after that, the
        // test's checks on vxHttpsPort fail.
        for (int tries = 0; vxHttpsPort() != tlsPort && tries < 5; ++tries) {
            ASSERT_EQ(stopServing(), 0);
            tlsPort = freePort();
            setU32("httpsPort", static_cast<uint32_t>(tlsPort));
            startServing();
        }
    }
};

TEST_F(TlsTest, SelfSignedCertificateIsMadeAndServed) {
    EXPECT_TRUE(fs::exists(path("u.cert.pem")));
    EXPECT_TRUE(fs::exists(path("u.key.pem")));
    // The private key must not be readable by other users.
    EXPECT_EQ(fs::status(path("u.key.pem")).permissions() & fs::perms::others_read, fs::perms::none);
    EXPECT_EQ(vxHttpsPort(), tlsPort);
    EXPECT_EQ(readTst(path("xdg/Brenla/logs/.tst")).https, tlsPort);

    TestConn c(tlsPort);
    ASSERT_TRUE(c.startTls());
    HttpReply r;
    // Two pipelined requests go out in one write; their replies must come back in order on the
    // same TLS connection.
    ASSERT_TRUE(c.send("GET /tok HTTP/1.1\r\nHost: t\r\n\r\nGET /jstat HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&r));
    EXPECT_EQ(r.body, "{\"s\":0}");
    ASSERT_TRUE(c.readReply(&r));
    EXPECT_EQ(jsonMember(r.body, "o"), "1");

    // Plain HTTP on the TLS port is no handshake; the server goes on.
    TestConn plain(tlsPort);
    plain.send("GET /tok HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(plain.waitClosed());

    // jscs makes the certificate again when it is gone.
    std::string before = readFile(path("u.cert.pem"));
    fs::remove(path("u.cert.pem"));
    EXPECT_EQ(httpGet(port, "/jscs?d=1").body, "{\"s\":0}\n");
    EXPECT_TRUE(fs::exists(path("u.cert.pem")));
    // The new file differs from the saved bytes, so a fresh certificate was written.
    EXPECT_NE(readFile(path("u.cert.pem")), before);
}

// ---- The program -----------------------------------------------------------------------------

TEST(ServiceProgram, StartsWritesTstAndStopsCleanly) {
    // Not a fixture test: the folder is built by hand and the service runs as its own process.
    std::string dir = std::string(BRENLA_TEST_TMP) + "/vx_http/program." + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir + "/web");
    std::ofstream(dir + "/vx.cnf") << "httpPort 0\nvxWebDir \"" << dir << "/web\"\n#show 1\n";
    std::ofstream(dir + "/web/hello.txt") << "hello";
    os::RunOptions opts;
    opts.workDir = dir;
    opts.output = os::Output::kToFile;
    opts.outputFile = dir + "/out.txt";
    ::setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    os::Process p = os::Process::start({std::string(BRENLA_BIN_DIR) + "/../tests/vx_http_testd"}, opts);
    ASSERT_TRUE(p.running());
    std::string tst = dir + "/xdg/Brenla/logs/.tst";
    // Polls up to 300 times at 100 ms, about 30 s, for the start-up file to appear.
    for (int i = 0; i < 300 && !fs::exists(tst); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TstLine t = readTst(tst);
    // If the file never appeared, readTst left http at -1 and the test stops here.
    ASSERT_GT(t.http, 0) << "no start-up file";
    EXPECT_EQ(httpGet(t.http, "/hello.txt").body, "hello");
    EXPECT_EQ(jsonMember(httpGet(t.http, "/jbench").body, "s"), "0");
    EXPECT_EQ(httpGet(t.http, "/serviceShutdown").body, "{\"s\":0}\n");
    os::ProcessResult res;
    ASSERT_TRUE(p.wait(std::chrono::seconds(60), nullptr, &res));
    EXPECT_EQ(res.exitCode, 0);
    // After exit, the clean-up marker, the database and the log must all exist in the program's
    // working folder.
    EXPECT_TRUE(fs::exists(dir + "/cleanup.done"));
    EXPECT_TRUE(fs::exists(dir + "/vx.db"));
    EXPECT_TRUE(fs::exists(dir + "/BrenlaTest.log"));
}

}  // namespace
