// A small HTTP client over raw sockets for the server tests: sends bytes as
// given and reads replies piece by piece. Every wait is bounded, so a broken
// server fails a test instead of hanging it.
#pragma once
#include <map>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool chunked = false;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

class TestConn {
public:
    // Connects to host:port; bindAddr picks the source address (e.g. 127.0.0.2).
    TestConn(int port, const char* host = "127.0.0.1", const char* bindAddr = nullptr);
    ~TestConn();
    TestConn(const TestConn&) = delete;
    TestConn& operator=(const TestConn&) = delete;

    bool ok() const { return fd_ >= 0; }
    // TLS on top (no certificate check); false when the handshake fails.
    bool startTls();
    bool send(const std::string& bytes);
    // True when bytes (or the end) are waiting to be read.
    bool readable(int ms = 0);
    void shutdownWrite();
    // Closes at once with a reset (SO_LINGER 0), as a client that crashes.
    void reset();

    // Reads a whole reply; for a HEAD request pass head = true (no body).
    bool readReply(HttpReply* r, bool head = false);
    // Reads only the status line and headers; interim 100 replies are skipped
    // unless skipInterim is false.
    bool readHead(HttpReply* r, bool skipInterim = true);
    // The next chunk of a chunked body: false after the last one (data empty)
    // or on error (*error set).
    bool readChunk(std::string* data, bool* error);
    // True when the server closes the connection (reads until EOF, dropping data).
    bool waitClosed(std::string* dataSeen = nullptr);

private:
    int fd_ = -1;
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::string buf_;
    bool fill();  // reads more into buf_; false on EOF, error or time-out
    bool readLine(std::string* line);
    bool readExact(size_t n, std::string* out);
};

// One request on a new connection: "GET <target>" with the extra header lines.
HttpReply httpGet(int port, const std::string& target, const std::string& extraHeaders = "",
                  const char* bindAddr = nullptr, const char* host = "127.0.0.1");
// The value of member `name` of a flat JSON reply (numbers and strings), or "".
std::string jsonMember(const std::string& json, const std::string& name);
