/*
 * Gives each test a fresh working folder, starts the service on a background thread and stops it
 * afterwards. SetUp builds the folder, initialises the program, writes default keys, lets a
 * subclass override them through configure(), then calls startServing. stopServing and TearDown
 * end that thread, and serveRc_ carries vxServiceFramework's result from the thread back to the
 * caller. File and key helpers let tests prepare input and read output.
 */
#include "server_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cfg.h"
#include "http.h"

namespace fs = std::filesystem;

void HttpServerTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel runs of the same test apart, and remove_all then clears
    // whatever an earlier run with that id left behind.
    dir = std::string(BRENLA_TEST_TMP) + "/vx_http/" + info->test_suite_name() + "." + info->name() + "." +
          std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir + "/web/.sys");
    // Changing into the folder makes relative names such as vx.log land inside this test's folder.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    char arg0[] = "vx_http_test";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(vxMainInit(1, argv, "vx.log"), 0);
    // Port 0 lets the system choose the HTTP port; startServing reads the real one back through
    // vxHttpPort.
    setU32("httpPort", 0);
    setU32("httpsPort", 0);
    setText("vxHttpAddr", "");
    setText("vxWebDir", dir + "/web");
    setText("uploadTmpDir", dir + "/up");
    setU32("vxSessionTTL", 86400);
    setU32("vxLogLevel", 3);
    // Runs after the defaults so a subclass's keys win, and before startServing so they are in
    // place when serving begins.
    configure();
    startServing();
}

void HttpServerTest::TearDown() {
    // Tests that already called stopServing have joined the thread, so it is not stopped twice.
    if (serving_.joinable()) stopServing();
}

void HttpServerTest::startServing() {
    // Reset first so a result from an earlier run is never returned by stopServing.
    serveRc_ = -99;
    serving_ = std::thread([this] { serveRc_ = vxServiceFramework(); });
    ASSERT_TRUE(vxWaitServing(20000));
    port = vxHttpPort();
    ASSERT_GT(port, 0);
}

int HttpServerTest::stopServing() {
    vxServiceShutdown();
    serving_.join();
    return serveRc_;
}

void HttpServerTest::writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string HttpServerTest::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void HttpServerTest::setU32(const char* key, uint32_t v) { pcfgDef(key, PCFG_UINT32, 0u)->setU32(v); }
void HttpServerTest::setText(const char* key, const std::string& v) { pcfgDef(key, PCFG_TEXT, "")->setText(v); }

std::string HttpServerTest::pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the running state. With seed 7 the first state is
        // 3429651764; shifted right by 16 that is 52332, and the char keeps its low byte, 108.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}
