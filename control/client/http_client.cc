/*
 * Sends an HTTP GET or POST through a libcurl easy handle that the HttpClient keeps between calls.
 * Setters store the URL, proxy, timeouts and headers. SendHttpRequest resets the handle, applies
 * the settings and runs the transfer, retrying up to attempts_ times. It stops early when the
 * failure is final or when body bytes have already gone to a sink. The onBody and onHeader
 * callbacks fill a per-attempt Transfer; its body, first cookie and status code become the
 * response fields only on success. libcurl's global setup runs once per process, before the first
 * handle is made.
 */
#include "http_client.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ctl {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Case-insensitive equality of whole strings, so "post" matches "POST" but "POSTX" does not.
bool ieq(const std::string& a, const char* b) {
    std::string lb = b;
    return a.size() == lb.size() &&
           std::equal(a.begin(), a.end(), lb.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Per-attempt state shared by both callbacks. progress and sink point at SendHttpRequest's
// parameter and the client's sink, both alive for the whole transfer.
struct Transfer {
    std::string body, cookies, status;
    bool cookieSeen = false;
    uint64_t total = 0;
    const std::function<void(double)>* progress = nullptr;
    const std::function<bool(const char*, size_t)>* sink = nullptr;
    uint64_t limit = 0, received = 0;
    bool tooLong = false, sinkRefused = false;
};

// A return other than the size given ends the transfer (CURLE_WRITE_ERROR).
size_t onBody(char* p, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * n;
    // Progress is reported before this chunk is counted, as a percentage of total. With total 1000
    // and 250 bytes already received it reports 25. The final 100 comes from SendHttpRequest.
    if (t->progress && *t->progress && t->total) (*t->progress)(double(t->received) * 100 / double(t->total));
    t->received += bytes;
    // A limit of 0 means no limit. Once the running count passes the limit, returning 0 aborts the
    // transfer and tooLong records why.
    if (t->limit && t->received > t->limit) {
        t->tooLong = true;
        return 0;
    }
    if (t->sink && *t->sink) {
        if (!(*t->sink)(p, bytes)) {
            t->sinkRefused = true;
            return 0;
        }
        return bytes;
    }
    t->body.append(p, bytes);
    return bytes;
}

size_t onHeader(char* p, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(p, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a 100 Continue or a redirect): its own headers.
        size_t sp = line.find(' ');
        // The code is the three characters after the first space, so "HTTP/1.1 200 OK" gives
        // "200".
        t->status = sp == std::string::npos ? "" : line.substr(sp + 1, 3);
        t->cookies.clear();
        t->cookieSeen = false;
        return size * n;
    }
    size_t colon = line.find(':');
    // Only the first Set-Cookie line of each response is kept, with the leading spaces of its
    // value removed.
    if (colon != std::string::npos && !t->cookieSeen && ieq(line.substr(0, colon), "set-cookie")) {
        size_t v = line.find_first_not_of(' ', colon + 1);
        t->cookies = v == std::string::npos ? "" : line.substr(v);
        t->cookieSeen = true;
    }
    return size * n;
}

// The CA file joins the store libcurl filled with the system's certificates
// (CURLOPT_CAINFO would replace them).
CURLcode addCaFile(CURL*, void* sslCtx, void* arg) {
    // A load failure returns CURLE_SSL_CACERT_BADFILE, which final() treats as not worth retrying.
    const auto* file = static_cast<const std::string*>(arg);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    return store && X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Refusals that a second attempt cannot change.
bool final(CURLcode rc) {
    return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_URL_MALFORMAT ||
           rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_SSL_CERTPROBLEM;
}

std::string hostOf(const std::string& url) {
    size_t s = url.find("://");
    size_t from = s == std::string::npos ? 0 : s + 3;
    size_t end = url.find_first_of("/?#", from);
    std::string auth = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
    auth = auth.substr(auth.rfind('@') == std::string::npos ? 0 : auth.rfind('@') + 1);
    if (!auth.empty() && auth[0] == '[') return auth.substr(1, auth.find(']') - 1);
    return auth.substr(0, auth.find(':'));
}

}  // namespace

struct HttpClient::Curl {
    CURL* h = nullptr;
    ~Curl() {
        if (h) curl_easy_cleanup(h);
    }
};

HttpClient::HttpClient() : curl_(std::make_unique<Curl>()) {}
HttpClient::~HttpClient() = default;

// Copies the connection settings only. The URL, post data, request cookies, sink, limits and curl
// handle are not copied.
void HttpClient::CopySettingsFrom(const HttpClient& o) {
    caFile_ = o.caFile_;
    proxy_ = o.proxy_;
    proxyUser_ = o.proxyUser_;
    proxyPassword_ = o.proxyPassword_;
    useProxy_ = o.useProxy_;
    additionalHeaders_ = o.additionalHeaders_;
    userAgent_ = o.userAgent_;
    resolveMs_ = o.resolveMs_;
    connectMs_ = o.connectMs_;
    sendMs_ = o.sendMs_;
    receiveMs_ = o.receiveMs_;
}

void HttpClient::SetUrl(const std::string& url) {
    url_ = url;
    hostName_ = hostOf(url);
    // Post data is cleared on each new URL, so it has to be set after SetUrl.
    postData_.clear();
}

void HttpClient::SetProxy(std::string proxy, std::string user, std::string password) {
    proxy_ = std::move(proxy);
    useProxy_ = !proxy_.empty();
    proxyUser_ = std::move(user);
    proxyPassword_ = std::move(password);
}

void HttpClient::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    resolveMs_ = resolveMs;
    connectMs_ = connectMs;
    sendMs_ = sendMs;
    receiveMs_ = receiveMs;
}

bool HttpClient::SendHttpRequest(const std::string& method, std::function<void(double)> progress) {
    // Every result field is cleared first, so a failed call never leaves the previous response
    // readable.
    lastError_ = 0;
    lastErrorText_.clear();
    bodyTooLong_ = false;
    responseContent_.clear();
    raw_.clear();
    responseCookies_.clear();
    statusCode_.clear();
    if (url_.empty()) {
        lastError_ = kErrEmptyUrl;
        lastErrorText_ = "empty URL";
        return false;
    }
    bool post = ieq(method, "POST");
    if (!post && !ieq(method, "GET")) {
        lastError_ = kErrBadMethod;
        lastErrorText_ = "unknown method " + method;
        return false;
    }
    globalInit();
    if (!curl_->h) curl_->h = curl_easy_init();
    CURL* h = curl_->h;
    if (!h) {
        lastError_ = CURLE_FAILED_INIT;
        lastErrorText_ = "no curl handle";
        return false;
    }
    curl_slist* headers = nullptr;
    size_t at = 0;
    // Splits additionalHeaders_ on CRLF and skips empty pieces, so "A: 1\r\nB: 2\r\n" yields two
    // headers.
    while (at < additionalHeaders_.size()) {
        size_t e = additionalHeaders_.find("\r\n", at);
        std::string line = additionalHeaders_.substr(at, e == std::string::npos ? std::string::npos : e - at);
        if (!line.empty()) headers = curl_slist_append(headers, line.c_str());
        if (e == std::string::npos) break;
        at = e + 2;
    }
    Transfer t;
    t.total = totalSize_;
    t.progress = &progress;
    char errbuf[CURL_ERROR_SIZE];
    CURLcode rc = CURLE_OK;
    for (int attempt = 0; attempt < attempts_; ++attempt) {
        // Each attempt starts from a fresh Transfer, so a partial body or header from a failed try
        // is not carried over.
        t = Transfer{};
        t.total = totalSize_;
        t.progress = &progress;
        t.sink = &sink_;
        t.limit = bodyLimit_;
        errbuf[0] = '\0';
        curl_easy_reset(h);  // keeps the connection cache: the session stays open
        curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile_.empty()) {
            curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addCaFile);
            curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &caFile_);
        }
        // Resolving the name counts toward the connect limit (libcurl has no limit of its own for it).
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(resolveMs_ + connectMs_));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // A transfer that stays below 1 byte per second for the larger of the send and receive
        // limits is aborted. That time is in whole seconds and at least 1, so 30000 and 60000 ms
        // give 60 s.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(std::max(1, std::max(sendMs_, receiveMs_) / 1000)));
        curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        if (useProxy_) {
            curl_easy_setopt(h, CURLOPT_PROXY, proxy_.c_str());
            if (!proxyUser_.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
            if (!proxyPassword_.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
        }
        if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        if (!requestCookies_.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, requestCookies_.c_str());
        if (post) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl does not copy POSTFIELDS, so postData_ must stay unchanged until perform
            // returns.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, postData_.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData_.size()));
        }
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        rc = curl_easy_perform(h);
        // Bytes that have reached a sink cannot be taken back, and a retry would hand the sink a
        // second copy, so that case stops the loop like a final error.
        if (rc == CURLE_OK || final(rc) || t.tooLong || t.sinkRefused || (sink_ && t.received > 0)) break;
    }
    if (headers) curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        lastError_ = static_cast<unsigned>(rc);
        bodyTooLong_ = t.tooLong;
        // The message prefers the body-limit or sink cause over libcurl's error buffer, and the
        // buffer over the generic text for the code.
        lastErrorText_ = t.tooLong       ? "the body is longer than " + std::to_string(bodyLimit_) + " bytes"
                         : t.sinkRefused ? "the body could not be kept"
                         : errbuf[0]     ? errbuf
                                         : curl_easy_strerror(rc);
        return false;
    }
    if (progress && totalSize_) progress(double(t.received) * 100 / double(totalSize_));
    raw_ = std::move(t.body);
    // responseContent_ stops at the first NUL byte, while raw_ keeps the full body.
    responseContent_ = raw_.substr(0, raw_.find('\0'));
    responseCookies_ = std::move(t.cookies);
    statusCode_ = std::move(t.status);
    return true;
}

bool IsLoopbackUrl(const std::string& url) {
    std::string h = hostOf(url);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

}  // namespace ctl
