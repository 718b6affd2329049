// Starts the built BrenlaStreamer in a scratch working directory, as the
// control application does, and talks to it over HTTP on loopback.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process.h"

namespace Json {
class Value;
}

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// One request on a new connection ("GET /jvol?x=1"); extra header lines end in "\r\n".
HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::string& extraHeaders = "", const std::string& body = "");

class ServerUnderTest {
public:
    // A fresh working folder <BRENLA_TEST_TMP>/e2e_<name>_<pid> with vx.cnf
    // holding `cnf` plus "httpPort 0"; the data home (.tst) inside it.
    explicit ServerUnderTest(const std::string& name, const std::string& cnf = "");
    ~ServerUnderTest();

    // Another program of the framework to run in place of BrenlaStreamer
    // (a stand-in service), and the log file it writes. Before start.
    void setProgram(const std::string& path, const std::string& logName) {
        program_ = path;
        logName_ = logName;
    }
    // Starts the program; true when its start-up file appeared (within a
    // minute). `console` lines are fed to its test console.
    bool start(const std::vector<std::string>& consoleLines = {});
    // Sends serviceShutdown and waits for the end; the exit code, or -1.
    int shutdown();
    // Sends the program `sig` (SIGSEGV: it faults; SIGKILL: it dies at
    // once, its children left to fend for themselves) and waits for the
    // end; its exit code.
    int crash(int sig = SIGSEGV);
    // Kills the program and its children at once (SIGKILL), as a power cut would.
    void killHard() { proc_.kill(); }

    int port() const { return port_; }
    pid_t pid() const { return proc_.pid(); }
    // The name stem of this server's encoder control objects, also in the
    // environment of every program it runs (BRENLA_FFMPEG_CONTROL_PREFIX).
    std::string controlPrefix() const { return "/" + controlPrefix_; }
    const std::string& workDir() const { return dir_; }
    const std::string& tstPath() const { return tst_; }
    std::string tstText() const;
    // The TLS port the start-up file names (0 when there is none).
    int tlsPort() const;
    std::string log() const;          // BrenlaStreamer.log (or the program's log)
    std::string consoleOutput();      // what the program printed so far
    // Waits (up to a minute) until the log holds `count` occurrences of `text`;
    // false when it never did or the program ended.
    bool waitForLog(const std::string& text, int count = 1);
    HttpReply get(const std::string& target, const std::string& headers = "") const {
        return httpRequest(port_, "GET", target, headers);
    }

private:
    std::string dir_, tst_, out_, controlPrefix_;
    std::string program_ = std::string(BRENLA_BIN_DIR) + "/BrenlaStreamer", logName_ = "BrenlaStreamer.log";
    int port_ = 0;
    os::Process proc_;
};

// A command reply: one JSON object followed by exactly one newline.
bool parseReply(const std::string& body, Json::Value* out);
// A command's reply as JSON; a test failure when the status is not 200 or the
// body is no single JSON object.
Json::Value commandReply(const ServerUnderTest& s, const std::string& target);
// Copies folders of the fixture library into `to`, keeping modification times.
void copyFixtureFolders(const std::string& to, const std::vector<std::string>& folders);
// The row number the indexer gave a file of a volume (0 when there is none).
int64_t rowOf(const std::string& volume, const std::string& file);
// A column of that row as text ("" when there is no row); `column` is the
// test's own text.
std::string fiColumn(const std::string& volume, const std::string& file, const std::string& column);
// A row's derived file: "<volume>/.tdb/aa/bb/cc/dd<suffix>" from the row's
// number in eight hex digits.
std::string derivedFile(const std::string& volume, int64_t row, const char* suffix);

// A value for a query string: letters, digits, "-", "_", ".", "~" and "/"
// stay, every other byte becomes %XX.
std::string queryEncode(const std::string& s);
// n in lower-case hexadecimal, as ids write numbers.
std::string hexOf(int64_t n);
// SHA-1 of text as 40 lower-case hexadecimal digits (password digests and
// sign-in credentials, made as the control application makes them).
std::string sha1Hex(const std::string& text);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// Polls a condition until it holds or `limit` passed; true when it held.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit = std::chrono::seconds(60));

// Rows of a server's database, one text per row (columns joined by "|");
// the database is opened read-only, beside the running server.
std::vector<std::string> dbRows(const std::string& db, const std::string& sql);
// Runs statements on a database beside the running server (waiting up to 5 s
// while it is busy); true when they all ran.
bool dbExec(const std::string& db, const std::string& sql);
