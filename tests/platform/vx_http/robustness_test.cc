// Bad input and bad clients get a clear answer or a closed connection, and
// everyone else is still served.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

#include "http.h"
#include "server_fixture.h"
#include "test_client.h"

namespace {

class BadInputTest : public HttpServerTest {
protected:
    void configure() override {
        setU32("vxMaxRequestLine", 2048);
        setU32("vxMaxHeaderSize", 8192);
        writeFile(path("web/big.bin"), pattern(48 * 1024 * 1024));
        vxRegHttpIP("tok", [](HTTPREQ* req) { return jerr(req, 0); }, VXACC_PUBLIC);
    }
    void expectServing() {
        HttpReply r = httpGet(port, "/tok");
        EXPECT_EQ(r.body, "{\"s\":0}");
    }
};

TEST_F(BadInputTest, MalformedRequestsGetTheirStatusAndClose) {
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"garbage", "GARBAGE\r\n\r\n", 400},
        {"no version", "GET /tok\r\n\r\n", 400},
        {"bad version", "GET /tok HTTP/2.0\r\nHost: t\r\n\r\n", 400},
        {"space in target", "GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"header without colon", "GET /tok HTTP/1.1\r\nHost t\r\n\r\n", 400},
        {"bad content length", "POST /tok HTTP/1.1\r\nHost: t\r\nContent-Length: 12x\r\n\r\n", 400},
        {"two content lengths", "POST /tok HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"long request line", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"long line, no end yet", "GET /" + std::string(3000, 'a'), 414},
        {"large header", "GET /tok HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431},
        {"many headers", "GET /tok HTTP/1.1\r\n" + [] {
             std::string h;
             for (int i = 0; i < 1000; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
             return h;
         }() + "\r\n", 431},
        {"encoded slash", "GET /a%2Fb HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"encoded backslash", "GET /a%5cb HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"encoded nul", "GET /a%00b HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"cut escape", "GET /a% HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"dot dot", "GET /x/../tok HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"encoded dot dot", "GET /%2E%2E/tok HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"not a path", "GET tok HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"unknown method", "BREW /tok HTTP/1.1\r\nHost: t\r\n\r\n", 501},
        {"chunked upload", "POST /tok HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         411},
    };
    for (const auto& c : cases) {
        TestConn conn(port);
        ASSERT_TRUE(conn.send(c.bytes)) << c.what;
        HttpReply r;
        ASSERT_TRUE(conn.readReply(&r)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.header("connection"), "close") << c.what;
        EXPECT_TRUE(conn.waitClosed()) << c.what;
    }
    expectServing();
}

TEST_F(BadInputTest, UnknownPagesAreNotFoundAndTheConnectionStays) {
    TestConn c(port);
    HttpReply r;
    ASSERT_TRUE(c.send("GET /no-such-page?x=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&r));
    EXPECT_EQ(r.status, 404);
    ASSERT_TRUE(c.send("GET /tok HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&r));
    EXPECT_EQ(r.body, "{\"s\":0}");
}

TEST_F(BadInputTest, ClientLeavingMidDownloadHarmsNobody) {
    for (int i = 0; i < 4; ++i) {
        TestConn c(port);
        ASSERT_TRUE(c.send("GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n"));
        HttpReply r;
        ASSERT_TRUE(c.readHead(&r));
        EXPECT_EQ(r.header("content-length"), std::to_string(48 * 1024 * 1024));
        if (i % 2) c.reset();
    }  // each leaves after the head, every other one with a reset
    expectServing();
    HttpReply whole = httpGet(port, "/big.bin", "Range: bytes=-4096\r\n");
    EXPECT_TRUE(whole.body == pattern(48 * 1024 * 1024).substr(48 * 1024 * 1024 - 4096));
}

class SlowClientTest : public HttpServerTest {
protected:
    void configure() override {
        setU32("vxHttpRequestTimeout", 1);
        setU32("vxHttpIdleTimeout", 1);
        vxRegHttpIP("tok", [](HTTPREQ* req) { return jerr(req, 0); }, VXACC_PUBLIC);
        vxRegHttpIP("twr", [](HTTPREQ* req) {
            char buf[100];
            int64_t n = vxHttpRead(req, buf, sizeof buf);
            mpPutStrFmt(req->mp, "{\"s\":0,\"n\":%Ld}\n", n);
            return 0;
        }, VXACC_RAWBODY);
    }
};

TEST_F(SlowClientTest, HalfARequestEndsIn408WhileOthersAreServed) {
    TestConn slow(port);
    ASSERT_TRUE(slow.send("GET /tok HTTP/1.1\r\nHost: t\r\n"));
    // Others are served while the slow one holds its connection.
    EXPECT_EQ(httpGet(port, "/tok").body, "{\"s\":0}");
    std::string seen;
    ASSERT_TRUE(slow.waitClosed(&seen));
    EXPECT_EQ(seen.rfind("HTTP/1.1 408", 0), 0u) << seen;
}

TEST_F(SlowClientTest, TrickleDoesNotKeepARequestAlive) {
    TestConn slow(port);
    ASSERT_TRUE(slow.send("GET /tok HTTP/1.1\r\n"));
    // One header byte at a time, each well inside the read time-out: the
    // request as a whole still runs out of time.
    std::string seen;
    for (int i = 0; i < 400 && !slow.readable(50); ++i) ASSERT_TRUE(slow.send("X"));
    ASSERT_TRUE(slow.waitClosed(&seen));
    EXPECT_EQ(seen.rfind("HTTP/1.1 408", 0), 0u) << seen;
}

TEST_F(SlowClientTest, IdleConnectionsAreClosedQuietly) {
    TestConn idle(port);
    std::string seen;
    ASSERT_TRUE(idle.waitClosed(&seen));
    EXPECT_EQ(seen, "");
    // A stalled body: the handler's read gives up and the connection ends.
    TestConn body(port);
    ASSERT_TRUE(body.send("POST /twr HTTP/1.1\r\nHost: t\r\nContent-Length: 50\r\n\r\n"));
    HttpReply r;
    ASSERT_TRUE(body.readReply(&r));
    EXPECT_EQ(jsonMember(r.body, "n"), "-1");
    EXPECT_TRUE(body.waitClosed());
}

// Handlers that wait (for a file, a tool) must not keep others waiting.
std::mutex gateMutex;
std::condition_variable gateCv;
bool gateOpen = false;
int atGate = 0;

class BlockingHandlerTest : public HttpServerTest {
protected:
    void configure() override {
        gateOpen = false;
        atGate = 0;
        vxRegHttpIP("tok", [](HTTPREQ* req) { return jerr(req, 0); }, VXACC_PUBLIC);
        vxRegHttpIP("twait", [](HTTPREQ* req) {
            std::unique_lock l(gateMutex);
            ++atGate;
            gateCv.notify_all();
            gateCv.wait(l, [] { return gateOpen; });
            return jerr(req, 0);
        }, VXACC_PUBLIC);
    }
    void TearDown() override {
        {
            std::lock_guard l(gateMutex);
            gateOpen = true;
        }
        gateCv.notify_all();
        HttpServerTest::TearDown();
    }
};

TEST_F(BlockingHandlerTest, WaitingHandlersDoNotHoldUpOthers) {
    constexpr int kWaiting = 6;  // more than the threads kept ready
    std::vector<std::unique_ptr<TestConn>> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<TestConn>(port));
        ASSERT_TRUE(waiting.back()->send("GET /twait HTTP/1.1\r\nHost: t\r\n\r\n"));
    }
    {
        std::unique_lock l(gateMutex);
        ASSERT_TRUE(gateCv.wait_for(l, std::chrono::seconds(20), [] { return atGate == kWaiting; }));
    }
    EXPECT_EQ(httpGet(port, "/tok").body, "{\"s\":0}");
    {
        std::lock_guard l(gateMutex);
        gateOpen = true;
    }
    gateCv.notify_all();
    for (auto& c : waiting) {
        HttpReply r;
        ASSERT_TRUE(c->readReply(&r));
        EXPECT_EQ(r.body, "{\"s\":0}");
    }
}

// A full connection table: idle connections make room, busy ones do not,
// and heads that trickle in are cut while the table is crowded.
class FullTableTest : public BlockingHandlerTest {
protected:
    uint32_t limit = 256;
    void configure() override {
        BlockingHandlerTest::configure();
        setU32("vxMaxConnections", limit);
    }
    static void raiseDescriptorLimit() {
        rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    void waitAtGate(int n) {
        std::unique_lock l(gateMutex);
        ASSERT_TRUE(gateCv.wait_for(l, std::chrono::seconds(20), [n] { return atGate == n; }));
    }
    void openGate() {
        {
            std::lock_guard l(gateMutex);
            gateOpen = true;
        }
        gateCv.notify_all();
    }
};

TEST_F(FullTableTest, IdleConnectionsMakeRoomButBusyOnesKeepTheirRequest) {
    raiseDescriptorLimit();
    // A request in progress when the table fills.
    TestConn busy(port);
    ASSERT_TRUE(busy.send("GET /twait HTTP/1.1\r\nHost: t\r\n\r\n"));
    waitAtGate(1);

    // 400 connections that never send a byte, more than the table holds.
    std::vector<std::unique_ptr<TestConn>> idle;
    for (int i = 0; i < 400; ++i) {
        idle.push_back(std::make_unique<TestConn>(port));
        ASSERT_TRUE(idle.back()->ok());
    }
    // A new client is answered at once, on a fresh connection and again on it.
    TestConn fresh(port);
    HttpReply r;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(fresh.send("GET /tok HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(fresh.readReply(&r));
        EXPECT_EQ(r.body, "{\"s\":0}");
    }
    // The oldest idle ones went; the newest still hold their slots.
    EXPECT_TRUE(idle.front()->waitClosed());
    EXPECT_FALSE(idle.back()->readable(100));

    openGate();
    ASSERT_TRUE(busy.readReply(&r));
    EXPECT_EQ(r.body, "{\"s\":0}");
}

TEST_F(FullTableTest, TenThousandIdleConnectionsLockNobodyOut) {
    raiseDescriptorLimit();
    constexpr int kIdle = 10000;
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Ours, plus the server's table in this same process.
    if (rl.rlim_cur < kIdle + 1024) GTEST_SKIP() << "needs " << kIdle + 1024 << " descriptors, may have " << rl.rlim_cur;
    std::vector<std::unique_ptr<TestConn>> idle;
    idle.reserve(kIdle);
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<TestConn>(port));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    HttpReply r = httpGet(port, "/tok");
    EXPECT_EQ(r.body, "{\"s\":0}");
    EXPECT_TRUE(idle.front()->waitClosed());
}

class TinyTableTest : public FullTableTest {
protected:
    void configure() override {
        limit = 2;
        FullTableTest::configure();
        setU32("vxHttpRequestTimeout", 600);
    }
};

TEST_F(TinyTableTest, OnlyATableOfBusyConnectionsTurnsClientsAway) {
    TestConn c1(port), c2(port);
    ASSERT_TRUE(c1.send("GET /twait HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c2.send("GET /twait HTTP/1.1\r\nHost: t\r\n\r\n"));
    waitAtGate(2);
    EXPECT_EQ(httpGet(port, "/tok").status, 503);
    openGate();
    HttpReply r;
    for (TestConn* c : {&c1, &c2}) {
        ASSERT_TRUE(c->readReply(&r));
        EXPECT_EQ(r.body, "{\"s\":0}");
    }
    // Both idle now: a new client takes the place of one of them (the one
    // idle longest; which that is depends on when each worker parked it).
    EXPECT_EQ(httpGet(port, "/tok").status, 200);
    TestConn* gone = nullptr;
    for (int i = 0; i < 2000 && !gone; ++i) {
        if (c1.readable(5)) gone = &c1;
        else if (c2.readable(5)) gone = &c2;
    }
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->waitClosed());
    TestConn* kept = gone == &c1 ? &c2 : &c1;
    ASSERT_TRUE(kept->send("GET /tok HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_TRUE(kept->readReply(&r));
}

TEST_F(TinyTableTest, HeadsThatTrickleInAreCutWhileTheTableIsFull) {
    // Two clients start a request and never finish its head; the table is full
    // of them and nothing is idle.
    TestConn slow1(port), slow2(port);
    ASSERT_TRUE(slow1.send("GET /tok HTTP/1.1\r\n"));
    ASSERT_TRUE(slow2.send("GET /tok HTTP/1.1\r\nHost: t\r\n"));
    // Cut while the request time-out (10 minutes here) is far off.
    EXPECT_TRUE(slow1.waitClosed());
    EXPECT_TRUE(slow2.waitClosed());
    // Their workers free the slots a moment after the sockets close.
    bool served = false;
    for (int i = 0; i < 400 && !served; ++i) {
        served = httpGet(port, "/tok").status == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
}

// Clients that misbehave on purpose, at the default limits: each gets its
// error or a close, and a well-behaved client is served meanwhile.
std::atomic<int64_t> bodyReadResult{0};

class HostileClientTest : public HttpServerTest {
protected:
    void configure() override {
        bodyReadResult = 0;
        vxRegHttpIP("tok", [](HTTPREQ* req) { return jerr(req, 0); }, VXACC_PUBLIC);
        // Reads the whole body; what the last read gave is kept for the test.
        vxRegHttpIP("tbody", [](HTTPREQ* req) {
            char buf[4096];
            int64_t n, total = 0;
            while ((n = vxHttpRead(req, buf, sizeof buf)) > 0) total += n;
            bodyReadResult = n < 0 ? -1 : total;
            return jerr(req, 0);
        }, VXACC_RAWBODY);
    }
    void expectServing() { EXPECT_EQ(httpGet(port, "/tok").body, "{\"s\":0}"); }
};

TEST_F(HostileClientTest, HeadsFarOverTheLimitsGetTheirErrorAndClose) {
    std::string manyBigHeaders;
    for (int i = 0; i < 16; ++i) manyBigHeaders += "X-Big" + std::to_string(i) + ": " + std::string(64 * 1024, 'h') + "\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"1 MB request line", "GET /" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
        {"1 MB header block", "GET /tok HTTP/1.1\r\nHost: t\r\n" + manyBigHeaders + "\r\n", 431},
    };
    for (const auto& c : cases) {
        TestConn conn(port);
        conn.send(c.bytes);  // may fail part way: the server stops reading at its limit
        std::string seen;
        ASSERT_TRUE(conn.waitClosed(&seen)) << c.what;
        EXPECT_EQ(seen.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.what << ": " << seen.substr(0, 80);
        expectServing();
    }
}

TEST_F(HostileClientTest, ABodyThatStopsHalfWayFailsItsReadAndNobodyElses) {
    for (bool reset : {false, true}) {
        {
            TestConn c(port);
            ASSERT_TRUE(c.send("POST /tbody HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" +
                               std::string(50000, 'b')));
            expectServing();  // while the handler waits for the rest
            if (reset) c.reset();
        }  // gone, half the body sent
        for (int i = 0; i < 2000 && bodyReadResult.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(bodyReadResult.load(), -1) << (reset ? "reset" : "closed");
        bodyReadResult = 0;
        expectServing();
    }
}

}  // namespace
