/*
 * A small blocking HTTP/1.1 client over TCP, with optional TLS through OpenSSL, for the service
 * tests. TestConn owns one socket and, after startTls, an SSL object. All reads go through fill,
 * which appends to buf_; readLine, readExact, readHead, readChunk and readReply consume from that
 * buffer, so bytes left over from one reply stay for the next pipelined one. httpGet wraps one
 * request on a fresh connection, and jsonMember pulls one value out of a flat JSON reply by string
 * search.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 20000;  // generous: only a broken server takes this long
}

TestConn::TestConn(int port, const char* host, const char* bindAddr) {
    bool v6 = std::strchr(host, ':') != nullptr;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (bindAddr) {
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, bindAddr, &b.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host, &a.sin6_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Any failure leaves fd_ at -1 with no socket open.
    if (rc != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TestConn::~TestConn() {
    // The SSL object is freed before the context it was made from.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
}

bool TestConn::startTls() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // No verification is set on the context, so the handshake completes with the server's
    // self-signed certificate.
    return SSL_connect(ssl_) == 1;
}

bool TestConn::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off))
                         : ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool TestConn::readable(int ms) {
    // Bytes already in buf_, or already decrypted inside OpenSSL, are invisible to poll, so they
    // count as readable first.
    if (!buf_.empty() || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void TestConn::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void TestConn::reset() {
    // Linger on with a time of 0 makes close send a reset instead of an orderly close.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
}

bool TestConn::fill() {
    // For the same reason as in readable, poll only when OpenSSL holds no decrypted bytes. A
    // timeout, an error or end of stream all return false.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return false;
    }
    char tmp[65536];
    ssize_t n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
}

bool TestConn::readLine(std::string* line) {
    size_t nl;
    while ((nl = buf_.find("\r\n")) == std::string::npos)
        if (!fill()) return false;
    *line = buf_.substr(0, nl);
    buf_.erase(0, nl + 2);
    return true;
}

bool TestConn::readExact(size_t n, std::string* out) {
    while (buf_.size() < n)
        if (!fill()) return false;
    out->append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
}

bool TestConn::readHead(HttpReply* r, bool skipInterim) {
    *r = HttpReply();
    std::string line;
    do {
        if (!readLine(&line)) return false;
        // An interim 100 Continue comes before the reply.
        if (skipInterim && line.rfind("HTTP/1.1 100", 0) == 0) {
            // Skips the interim reply's headers, then reads the real status line.
            while (readLine(&line) && !line.empty()) {
            }
            if (!readLine(&line)) return false;
        }
    } while (line.empty());
    // The line must hold at least "HTTP/1.1 200". The code is read from offset 9, so "HTTP/1.1 404
    // Not Found" gives 404.
    if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return false;
    r->status = std::atoi(line.c_str() + 9);
    while (readLine(&line) && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        // Names are lowercased and leading spaces trimmed; a repeated header keeps its last value.
        r->headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    r->chunked = r->header("transfer-encoding") == "chunked";
    return true;
}

bool TestConn::readChunk(std::string* data, bool* error) {
    data->clear();
    *error = true;
    std::string line;
    if (!readLine(&line)) return false;
    // The size line is hex, so "1a" means 26 bytes, and stoul stops at any extension after the
    // digits.
    size_t n = std::stoul(line, nullptr, 16);
    // Size 0 ends the body. Trailers up to the blank line are skipped, and returning false with
    // error cleared tells the caller to stop.
    if (n == 0) {
        while (readLine(&line) && !line.empty()) {
        }
        *error = false;
        return false;
    }
    std::string crlf;
    if (!readExact(n, data) || !readExact(2, &crlf) || crlf != "\r\n") return false;
    *error = false;
    return true;
}

bool TestConn::readReply(HttpReply* r, bool head) {
    if (!readHead(r)) return false;
    // HEAD replies, 204 and 304 carry no body.
    if (head || r->status == 204 || r->status == 304) return true;
    if (r->chunked) {
        std::string piece;
        bool error = false;
        while (readChunk(&piece, &error)) r->body += piece;
        return !error;
    }
    std::string len = r->header("content-length");
    if (!len.empty()) return readExact(std::stoull(len), &r->body);
    // With neither a length nor chunking, the body runs until the connection ends, so this waits
    // for the close or for kWaitMs.
    while (fill()) {
    }
    r->body = buf_;
    buf_.clear();
    return true;
}

bool TestConn::waitClosed(std::string* dataSeen) {
    for (;;) {
        if (!ssl_ || SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return false;
        }
        char tmp[65536];
        ssize_t n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
        // End of stream and a reset both count as closed. Data read before that is kept for
        // dataSeen.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
        // With TLS, any read error is taken as the close.
        if (n < 0 && ssl_) break;
        if (n < 0) return false;
        buf_.append(tmp, static_cast<size_t>(n));
    }
    if (dataSeen) *dataSeen = buf_;
    buf_.clear();
    return true;
}

HttpReply httpGet(int port, const std::string& target, const std::string& extraHeaders, const char* bindAddr,
                  const char* host) {
    HttpReply r;
    TestConn c(port, host, bindAddr);
    if (!c.ok()) return r;
    // Send and read results are not checked; a failed exchange returns the HttpReply with its
    // defaults.
    c.send("GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extraHeaders + "\r\n");
    c.readReply(&r);
    return r;
}

// The first match of "name": wins, wherever it is nested. From {"s":0,"m":"x"}, s gives 0 and m
// gives x. A quoted value ends at the next quote character.
std::string jsonMember(const std::string& json, const std::string& name) {
    std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (at < json.size() && json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return json.substr(at + 1, end - at - 1);
    }
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}
