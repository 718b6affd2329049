/*
 * Helpers for end-to-end tests that run the server program as a child process in a scratch folder
 * of its own and drive it over plain HTTP on loopback. The ServerUnderTest constructor builds the
 * folder and config. start then launches the program and polls the .tst start-up file, which the
 * program writes under XDG_DATA_HOME, for the HTTP port; shutdown, crash or the destructor end the
 * program. get, waitForLog and the file readers use the port and paths that the constructor and
 * start stored. The free functions send single HTTP requests, read and write files, encode values,
 * and open the SQLite databases beside the running server, each with a connection of its own.
 */
#include "server_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <json/json.h>
#include <openssl/sha.h>
#include <memory>
#include <sqlite3.h>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// The variable that names the encoder control objects (the ffmpeg front's
// control_object.h reads it, and so does the server).
constexpr char kControlPrefixVar[] = "BRENLA_FFMPEG_CONTROL_PREFIX";

// A missing or unreadable file gives an empty string, which start and waitForLog treat as not yet
// written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Missing parent folders are created first, so nested paths like <root>/Music/A/B/C/deep.txt need
// one call; an existing file is overwritten.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string queryEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on unsigned bytes, so bytes above 127 are encoded too; '/' is kept so paths stay
    // readable.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            // High nibble then low, upper case: '&' (0x26) becomes %26, a space becomes %20.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string hexOf(int64_t n) {
    char buf[32];
    // No leading zeros: 255 gives ff, 26 gives 1a.
    std::snprintf(buf, sizeof buf, "%llx", static_cast<long long>(n));
    return buf;
}

namespace {

// Each chunk is a hex size line, CRLF, that many bytes, CRLF. For "5 CRLF hello CRLF 0 CRLF CRLF",
// size 5 copies hello and moves to 1+2+5+2 = 10, where size 0 ends the loop; trailers are dropped.
std::string dechunk(const std::string& raw) {
    std::string out;
    size_t at = 0;
    while (at < raw.size()) {
        size_t eol = raw.find("\r\n", at);
        if (eol == std::string::npos) break;
        size_t n = std::stoul(raw.substr(at, eol - at), nullptr, 16);
        if (n == 0) break;
        out += raw.substr(eol + 2, n);
        at = eol + 2 + n + 2;
    }
    return out;
}

}  // namespace

// If connect fails, the reply keeps status 0 with no headers or body.
HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const std::string& extraHeaders, const std::string& body) {
    HttpReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
    // Connection: close makes the server end the stream, so the loop below reads to end of file
    // instead of using Content-Length.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                      extraHeaders;
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // extraHeaders must already end in CRLF, because the blank line comes right after them; the
    // send uses MSG_NOSIGNAL, so a closed peer raises no SIGPIPE here.
    req += "\r\n" + body;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string raw;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, n);
    ::close(fd);
    size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return reply;
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the code starts at offset 9; a line of 12 characters or fewer leaves
    // status 0.
    if (line.size() > 12) reply.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are lower-cased so lookups match any case; a repeated header keeps its last value.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        reply.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    reply.body = raw.substr(headEnd + 4);
    // operator[] inserts an empty value when the header is absent, so such a body is left as it
    // is.
    if (reply.headers["transfer-encoding"] == "chunked") reply.body = dechunk(reply.body);
    return reply;
}

ServerUnderTest::ServerUnderTest(const std::string& name, const std::string& cnf) {
    // Name plus pid keeps concurrent tests and binaries apart; remove_all clears leftovers from a
    // run with the same pid.
    dir_ = std::string(BRENLA_TEST_TMP) + "/e2e_" + name + "_" + std::to_string(::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Lies under dir_/datahome, which start exports as XDG_DATA_HOME.
    tst_ = dir_ + "/datahome/Brenla/logs/.tst";
    out_ = dir_ + "/console.txt";
    controlPrefix_ = "brenla_e2e_" + name + "_" + std::to_string(::getpid()) + "_ffmpegControlObject";
    // httpPort 0 comes before the caller's lines; start reads the port the program picked from the
    // .tst file.
    writeFile(dir_ + "/vx.cnf", "httpPort 0\n" + cnf);
}

ServerUnderTest::~ServerUnderTest() {
    if (proc_.running()) shutdown();
    std::error_code ec;
    // Removes /dev/shm/<prefix>0 through 7; the error_code overload ignores slots that never
    // existed.
    for (int slot = 0; slot < 8; ++slot) fs::remove("/dev/shm/" + controlPrefix_ + std::to_string(slot), ec);
}

bool ServerUnderTest::start(const std::vector<std::string>& consoleLines) {
    fs::remove(tst_);  // as the control application does: a stale file names a dead server
    os::RunOptions opts;
    opts.workDir = dir_;
    opts.output = os::Output::kToFile;
    opts.outputFile = out_;
    // Encoder control objects of their own: a server that ends writes a stop
    // into all of its objects, which must not reach another test's encoders.
    opts.env = {"XDG_DATA_HOME=" + dir_ + "/datahome", std::string(kControlPrefixVar) + "=/" + controlPrefix_};
    std::vector<std::string> argv = {program_};
    // With console lines, the program gets -console and reads them, one per line, from console.in.
    if (!consoleLines.empty()) {
        std::string script;
        for (const auto& l : consoleLines) script += l + "\n";
        writeFile(dir_ + "/console.in", script);
        opts.inputFile = dir_ + "/console.in";
        argv.push_back("-console");
    }
    std::string error;
    proc_ = os::Process::start(argv, opts, &error);
    if (!proc_.running()) return false;
    // Up to 600 waits of 100 ms, about a minute; each wait also catches a program that ended
    // before writing its port.
    for (int i = 0; i < 600; ++i) {
        std::string tst = readFile(tst_);
        std::istringstream in(tst);
        std::string device;
        int http = 0;
        // The file reads as a device word, then the HTTP port; an empty or partial file fails the
        // extraction and the loop goes on.
        if (in >> device >> http && http > 0) {
            port_ = http;
            return true;
        }
        os::ProcessResult r;
        if (proc_.wait(std::chrono::milliseconds(100), nullptr, &r)) return false;  // it ended
    }
    return false;
}

int ServerUnderTest::shutdown() {
    if (!proc_.running()) return -1;
    // The reply is not checked; success means the process ended within 60 s, otherwise it is
    // killed and -1 is returned.
    httpRequest(port_, "GET", "/serviceShutdown");
    os::ProcessResult r;
    if (!proc_.wait(std::chrono::seconds(60), nullptr, &r)) {
        proc_.kill();
        return -1;
    }
    return r.exitCode;
}

int ServerUnderTest::crash(int sig) {
    // Waits and kills like shutdown, but the end starts from the signal.
    if (!proc_.running()) return -1;
    ::kill(proc_.pid(), sig);
    os::ProcessResult r;
    if (!proc_.wait(std::chrono::seconds(60), nullptr, &r)) {
        proc_.kill();
        return -1;
    }
    return r.exitCode;
}

std::string ServerUnderTest::tstText() const { return readFile(tst_); }
int ServerUnderTest::tlsPort() const {
    std::istringstream in(tstText());
    std::string device;
    int http = 0, https = 0;
    // The third field; a file with fewer fields fails the extraction and gives 0.
    return in >> device >> http >> https ? https : 0;
}
std::string ServerUnderTest::log() const { return readFile(dir_ + "/" + logName_); }

std::string ServerUnderTest::consoleOutput() { return readFile(out_); }

bool ServerUnderTest::waitForLog(const std::string& text, int count) {
    for (int i = 0; i < 600; ++i) {
        std::string l = log();
        int seen = 0;
        // The search restarts one byte after each hit, so matches may overlap: "aa" occurs twice
        // in "aaa".
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        os::ProcessResult r;
        // Stops early when the program is not running or ends during the wait.
        if (!proc_.running() || proc_.wait(std::chrono::milliseconds(100), nullptr, &r)) return false;
    }
    return false;
}

bool parseReply(const std::string& body, Json::Value* out) {
    // "{}" plus a newline (3 bytes) passes; two trailing newlines fail on the second-to-last byte.
    if (body.size() < 3 || body.back() != '\n' || body[body.size() - 2] == '\n') return false;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errs;
    // The final newline is excluded, and only an object is accepted.
    return r->parse(body.data(), body.data() + body.size() - 1, out, &errs) && out->isObject();
}

Json::Value commandReply(const ServerUnderTest& s, const std::string& target) {
    HttpReply r = s.get(target);
    // These checks are non-fatal, so the test goes on with whatever v holds.
    EXPECT_EQ(r.status, 200) << target;
    Json::Value v;
    EXPECT_TRUE(parseReply(r.body, &v)) << target << ": " << r.body;
    return v;
}

void copyFixtureFolders(const std::string& to, const std::vector<std::string>& folders) {
    std::filesystem::create_directories(to);
    for (const auto& f : folders) {
        // A fatal assertion in this void helper returns only from the helper, not from the calling
        // test.
        auto r = os::runProcess({"cp", "-rp", std::string(BRENLA_FIXTURE_DIR) + "/" + f, to + "/"});
        ASSERT_TRUE(r.ok()) << r.output;
    }
}

std::string fiColumn(const std::string& volume, const std::string& file, const std::string& column) {
    sqlite3* db = nullptr;
    std::string value;
    // Opens the volume's index database read-only; any open, prepare or step failure leaves value
    // empty.
    if (sqlite3_open_v2((volume + "/.tdb/ls").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The server may be writing: without a wait, a busy database read as
        // "no row" (and a derived file's path pointed at row 0).
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        // column is spliced into the SQL text, while the file name is bound; a NULL value also
        // gives "".
        std::string sql = "select " + column + " from fi where f=?1;";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    // Runs even after a failed open, since sqlite3_open_v2 may return a handle that must be
    // closed; a null handle is a no-op.
    sqlite3_close(db);
    return value;
}

std::string derivedFile(const std::string& volume, int64_t row, const char* suffix) {
    char hex[9];
    // Row 255 gives 000000ff, so the path is <volume>/.tdb/00/00/00/ff<suffix>.
    snprintf(hex, sizeof hex, "%08llx", static_cast<long long>(row));
    std::string h(hex);
    return volume + "/.tdb/" + h.substr(0, 2) + "/" + h.substr(2, 2) + "/" + h.substr(4, 2) + "/" + h.substr(6, 2) +
           suffix;
}

int64_t rowOf(const std::string& volume, const std::string& file) {
    // The empty string of a missing row parses as 0.
    return std::atoll(fiColumn(volume, file, "i").c_str());
}

std::string sha1Hex(const std::string& text) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
    std::string hex;
    // Each of the 20 digest bytes gives two digits.
    for (unsigned char b : md) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Checks every 50 ms and once more after the deadline, so a condition that comes true during
    // the last sleep still counts.
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return holds();
}

bool dbExec(const std::string& db, const std::string& sql) {
    sqlite3* h = nullptr;
    // No SQLITE_OPEN_CREATE, so a missing database fails instead of appearing empty.
    bool ok = sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(h, 5000);
        // Statements run in order, and the first error stops them.
        ok = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(h);
    return ok;
}

std::vector<std::string> dbRows(const std::string& db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                // A row (bob, NULL, 3) gives bob||3.
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    if (c) row += "|";
                    const unsigned char* t = sqlite3_column_text(st, c);
                    row += t ? reinterpret_cast<const char*>(t) : "";
                }
                out.push_back(row);
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}
