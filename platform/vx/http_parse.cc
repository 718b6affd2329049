// The only source that sees Boost.Beast: it is slow to compile, so it stays here.
#include "http_parse.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <limits>
#include <optional>

namespace http = boost::beast::http;

// The Beast parser is held in an optional so that reset can rebuild it in place for each request.
struct HttpHeadParser::Impl {
    std::optional<http::request_parser<http::empty_body>> p;
};

HttpHeadParser::HttpHeadParser() : impl_(std::make_unique<Impl>()) {}
HttpHeadParser::~HttpHeadParser() = default;

void HttpHeadParser::reset(size_t headerLimit) {
    // emplace destroys the previous parser, so no state from the last request carries over.
    auto& p = impl_->p.emplace();
    p.header_limit(static_cast<std::uint32_t>(headerLimit));
    // boost::none would refuse every body with a Content-Length in this Beast.
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    // With eager off, put stops once the head is complete, and body bytes stay with the caller.
    p.eager(false);
    started_ = false;
}

HttpHeadParser::Result HttpHeadParser::feed(const char* data, size_t n, size_t* used,
                                            HttpHead* out) {
    auto& p = *impl_->p;
    boost::beast::error_code ec;
    *used = 0;
    // Beast may take only part of the input on each put, so this loops until the head is done; a
    // put that takes nothing without an error means more input is needed.
    while (!p.is_header_done()) {
        size_t u = p.put(boost::asio::const_buffer(data + *used, n - *used), ec);
        *used += u;
        if (u) started_ = true;
        if (ec == http::error::need_more) return kNeedMore;
        if (ec == http::error::header_limit) return kTooLarge;
        if (ec) return kBad;
        if (u == 0) return kNeedMore;
    }
    const auto& m = p.get();
    out->method = std::string(m.method_string());
    out->target = std::string(m.target());
    // Beast encodes HTTP/1.0 as 10 and 1.1 as 11; any other version returns kBad.
    out->version = m.version() == 10 ? 10 : 11;
    if (m.version() != 10 && m.version() != 11) return kBad;
    out->keepAlive = m.keep_alive();
    auto len = p.content_length();
    out->hasContentLength = len.has_value();
    out->contentLength = len.value_or(0);
    // Only the presence of Transfer-Encoding is recorded, whatever its value.
    out->hasTransferEncoding = m.count(http::field::transfer_encoding) > 0;
    out->expectContinue = false;
    out->fields.clear();
    for (const auto& f : m) {
        out->fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
        // The Expect value is compared case-insensitively.
        if (f.name() == http::field::expect && boost::beast::iequals(f.value(), "100-continue"))
            out->expectContinue = true;
    }
    return kDone;
}
