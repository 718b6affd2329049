// The synchronous HTTP client of the control application (libcurl, seen by
// http_client.cc alone). One client serves one request at a time; a caller
// that shares one between threads holds a lock around each request.
//
// HTTPS certificates are always verified (peer and host name) against the
// system's trust store, plus caFile when set; a refused certificate is a
// transport failure whose reason is in lastErrorText(). Loopback addresses
// never go through a proxy.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ctl {

class HttpClient {
public:
    // lastError values besides libcurl's own codes (which are below 100).
    static constexpr unsigned kErrEmptyUrl = 3;
    static constexpr unsigned kErrBadMethod = 87;
    static constexpr int kAttempts = 3;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Takes the settings of another client (CA file, proxy, headers, user
    // agent, time-outs), not its request or reply.
    void CopySettingsFrom(const HttpClient& other);

    // Setting the URL clears the post data.
    void SetUrl(const std::string& url);
    const std::string& url() const { return url_; }
    const std::string& hostName() const { return hostName_; }
    void SetPostData(std::string data) { postData_ = std::move(data); }
    void SetAdditionalHeaders(std::string lines) { additionalHeaders_ = std::move(lines); }  // "Name: v\r\n"...
    void SetRequestCookies(std::string cookies) { requestCookies_ = std::move(cookies); }
    void SetProxy(std::string proxy, std::string user = "", std::string password = "");
    void SetCaFile(std::string path) { caFile_ = std::move(path); }
    void SetTotalSize(uint64_t bytes) { totalSize_ = bytes; }
    void SetUserAgent(std::string ua) { userAgent_ = std::move(ua); }
    // Milliseconds: resolve (0 = none), connect, send and receive; send and
    // receive end a transfer that moves no byte for that long.
    void SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);

    // How often a transport failure is tried (kAttempts unless set; 1 and up).
    void SetAttempts(int attempts) { attempts_ = attempts < 1 ? 1 : attempts; }
    // The body goes to `sink` as it comes instead of into rawResponse(); a
    // false from the sink ends the transfer as a failure. A transfer that
    // failed after part of its body went there is not tried again.
    void SetBodySink(std::function<bool(const char*, size_t)> sink) { sink_ = std::move(sink); }
    // A body longer than this ends the transfer as a failure, not tried
    // again, with bodyTooLong() set (0: no limit).
    void SetBodyLimit(uint64_t bytes) { bodyLimit_ = bytes; }
    bool bodyTooLong() const { return bodyTooLong_; }

    // GET or POST (any case). False on a transport failure after the
    // attempts, an empty URL (lastError 3) or another method (lastError 87).
    // The status is recorded, not judged.
    bool SendHttpRequest(const std::string& method, std::function<void(double)> progress = nullptr);

    // The body up to its first NUL, and as received.
    const std::string& responseContent() const { return responseContent_; }
    const std::string& rawResponse() const { return raw_; }
    // The first Set-Cookie header of the last response ("" when none).
    const std::string& responseCookies() const { return responseCookies_; }
    const std::string& statusCode() const { return statusCode_; }
    unsigned lastError() const { return lastError_; }
    const std::string& lastErrorText() const { return lastErrorText_; }

private:
    struct Curl;
    std::unique_ptr<Curl> curl_;  // the session: kept between requests
    std::string url_, hostName_, responseContent_, raw_, responseCookies_, requestCookies_, postData_,
        additionalHeaders_, proxy_, proxyUser_, proxyPassword_, statusCode_, caFile_, lastErrorText_;
    std::string userAgent_ = "WinHttpClient";
    bool useProxy_ = false;
    uint64_t totalSize_ = 0;
    unsigned lastError_ = 0;
    int resolveMs_ = 0, connectMs_ = 60000, sendMs_ = 30000, receiveMs_ = 30000;
    int attempts_ = kAttempts;
    std::function<bool(const char*, size_t)> sink_;
    uint64_t bodyLimit_ = 0;
    bool bodyTooLong_ = false;
};

// Does the URL name this machine (127.0.0.1, ::1, localhost)?
bool IsLoopbackUrl(const std::string& url);

}  // namespace ctl
