// Fetching from outside web services over HTTP and HTTPS (libcurl).
//
// Certificates are always verified (peer and host name) against the
// system's trust store, plus the certificates of an extra CA file when one is
// given; a failure to verify is a failure, never ignored. Only the schemes
// the caller allows are followed, redirects included. Every fetch has a size
// limit and a time limit. Safe to call from several threads at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class VXHttpError {
    None,
    BadAddress,   // not an address of an allowed scheme
    Unreachable,  // name, connection or TLS hand-shake (certificates included)
    TimedOut,
    Status,    // an answer other than 2xx
    TooLarge,  // more than maxBytes
    Cancelled,
    Failed,  // the rest: the connection broke, an empty reply, the file could not be written
};

struct VXHttpGet {
    std::string url;
    std::string protocols = "https";  // allowed schemes, comma-separated ("http,https")
    std::string caFile;               // trusted besides the system's certificates; "" none
    uint64_t maxBytes = 1 << 20;      // at least 1
    std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};
    std::chrono::milliseconds connectLimit{std::chrono::seconds(10)};
    int maxRedirects = 3;
    std::vector<std::string> headers;  // extra request header lines ("Cookie: a=b")
    // Asked while the transfer runs (at least once a second); true stops it.
    std::function<bool()> cancelled;
};

struct VXHttpResult {
    VXHttpError error = VXHttpError::Failed;
    long status = 0;     // the last HTTP status seen; 0 when none came
    int code = 0;        // libcurl's result code (0 when the transfer went through)
    bool sent = false;   // the request went out (a failure came after it)
    std::string detail;  // what went wrong, in libcurl's words
    bool ok() const { return error == VXHttpError::None; }
};

// The answer's body into *body (emptied first; what came before a failure
// may remain).
VXHttpResult vxHttpGetText(const VXHttpGet& req, std::string* body);
// The answer's body into the file `path`: whole when the result is ok, else
// absent.
VXHttpResult vxHttpGetFile(const VXHttpGet& req, const std::string& path);

// A POST with basic authentication; never redirected.
struct VXHttpPost {
    std::string url;
    std::string caFile;  // as for VXHttpGet
    std::string user, password;
    std::string contentType = "application/octet-stream";
    std::string body;
    uint64_t maxBytes = 1 << 20;  // of the answer
    std::chrono::milliseconds timeLimit{std::chrono::seconds(10)};
    std::chrono::milliseconds connectLimit{std::chrono::seconds(10)};
};

// A client that keeps its connection open between requests (HTTP keep-alive
// and TLS session), for a peer it talks to again and again. One request at a
// time: the caller serialises its use.
class VXHttpAgent {
public:
    VXHttpAgent();
    ~VXHttpAgent();
    VXHttpAgent(const VXHttpAgent&) = delete;
    VXHttpAgent& operator=(const VXHttpAgent&) = delete;
    // HTTPS only. The answer's body into *reply.
    VXHttpResult post(const VXHttpPost& req, std::string* reply);

private:
    void* curl_ = nullptr;
};

// "unreachable", "status", ...: the error's word for log lines.
const char* vxHttpErrorName(VXHttpError e);
