// A real server on loopback for one test: its own working folder (database,
// log, web folder, upload folder, XDG data folder) and port 0.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <thread>

class HttpServerTest : public ::testing::Test {
protected:
    std::string dir;  // this test's working folder
    int port = 0;

    // Sets configuration keys before serving starts (vx.cnf's place).
    virtual void configure() {}

    void SetUp() override;
    void TearDown() override;
    void startServing();
    // Asks for shutdown and waits for vxServiceFramework to return; its result.
    int stopServing();

    std::string path(const std::string& rel) const { return dir + "/" + rel; }
    static void writeFile(const std::string& path, const std::string& data);
    static std::string readFile(const std::string& path);
    static void setU32(const char* key, uint32_t v);
    static void setText(const char* key, const std::string& v);
    // Bytes that differ from position to position, so a shifted range shows.
    static std::string pattern(size_t n, unsigned seed = 7);

private:
    std::thread serving_;
    int serveRc_ = -99;
};
