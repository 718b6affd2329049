// The request head parser (request line and header fields), kept apart so
// that only its source sees the HTTP library. Internal to the framework.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpHead {
    std::string method;
    std::string target;
    int version = 11;  // 10 or 11
    bool keepAlive = true;
    bool hasContentLength = false;
    uint64_t contentLength = 0;
    bool hasTransferEncoding = false;  // any Transfer-Encoding: we take no such bodies
    bool expectContinue = false;
    std::vector<std::pair<std::string, std::string>> fields;
};

class HttpHeadParser {
public:
    enum Result { kNeedMore, kDone, kBad, kTooLarge };

    HttpHeadParser();
    ~HttpHeadParser();
    HttpHeadParser(const HttpHeadParser&) = delete;
    HttpHeadParser& operator=(const HttpHeadParser&) = delete;

    // Starts a new request whose head may be at most headerLimit bytes.
    void reset(size_t headerLimit);
    // Feeds the bytes not yet consumed; *used is how many the parser took
    // (the caller drops them, whatever the result). kDone fills *out.
    Result feed(const char* data, size_t n, size_t* used, HttpHead* out);
    // True once the parser has taken any byte of this request.
    bool started() const { return started_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool started_ = false;
};
