/*
 * Fetches URLs with libcurl into a string or a file, and posts with basic authentication through a
 * handle kept between calls. Each transfer fills a Transfer record that the write and progress
 * callbacks share: it caps the received bytes, points to the destination and holds a cancellation
 * check. setCommon applies the options every transfer needs, perform and post add their own, and
 * finish turns the libcurl code and the Transfer flags into a VXHttpResult with a category, the
 * HTTP status and a readable detail. Global libcurl setup runs once, when the first handle is
 * made.
 */
#include "http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// State shared by one transfer's callbacks and finish; exactly one of text and file is set as the
// destination.
struct Transfer {
    uint64_t maxBytes = 0;
    const std::function<bool()>* cancelled = nullptr;
    std::string* text = nullptr;
    std::FILE* file = nullptr;
    uint64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t onData(char* data, size_t size, size_t n, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    size_t bytes = size * n;
    // The cap counts bytes actually delivered: with maxBytes 1000 and 900 received, a 200-byte
    // chunk is refused. Returning 0 makes libcurl stop with CURLE_WRITE_ERROR, which classify maps
    // back to TooLarge through tooLarge.
    if (t->received + bytes > t->maxBytes) {
        // Answers without a length announce nothing for MAXFILESIZE to refuse.
        t->tooLarge = true;
        return 0;
    }
    t->received += bytes;
    if (t->text) {
        t->text->append(data, bytes);
    } else if (std::fwrite(data, 1, bytes, t->file) != bytes) {
        // A short write stops the transfer, and finish reports Failed whatever code libcurl
        // returns.
        t->writeFailed = true;
        return 0;
    }
    return bytes;
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(arg);
    // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, reported as Cancelled; an empty
    // function counts as not cancelled.
    return t->cancelled && *t->cancelled && (*t->cancelled)() ? 1 : 0;
}

// Adds the extra CA file to the trust store libcurl already filled with the
// system's certificates (CURLOPT_CAINFO would replace them).
CURLcode addCaFile(CURL*, void* sslCtx, void* arg) {
    const auto* file = static_cast<const std::string*>(arg);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    // A file that cannot be loaded fails the handshake as a bad CA file, which classify counts as
    // Unreachable.
    return store && X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK
                                                                    : CURLE_SSL_CACERT_BADFILE;
}

// Groups libcurl codes by what the caller can act on: name, connection and TLS problems are
// Unreachable, and an HTTP error status is Status because FAILONERROR is set.
VXHttpError classify(CURLcode rc, const Transfer& t) {
    switch (rc) {
        case CURLE_OK:
            return VXHttpError::None;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return VXHttpError::BadAddress;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return VXHttpError::Unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return VXHttpError::TimedOut;
        case CURLE_HTTP_RETURNED_ERROR:
            return VXHttpError::Status;
        case CURLE_FILESIZE_EXCEEDED:
            return VXHttpError::TooLarge;
        case CURLE_ABORTED_BY_CALLBACK:
            return VXHttpError::Cancelled;
        case CURLE_WRITE_ERROR:
            // A write error is TooLarge only when onData refused for size; otherwise it is Failed.
            return t.tooLarge ? VXHttpError::TooLarge : VXHttpError::Failed;
        default:
            return VXHttpError::Failed;
    }
}

CURL* newHandle() {
    static std::once_flag init;
    // curl_global_init must run before any handle and is not thread-safe, so call_once guards it.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_easy_init();
}

// What every transfer sets: verification on, limits, the data callbacks.
void setCommon(CURL* c, Transfer& t, const std::string& caFile, std::chrono::milliseconds timeLimit,
               std::chrono::milliseconds connectLimit, char* errorText) {
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for name look-ups on worker threads
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addCaFile);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &caFile);
    }
    // Statuses of 400 and above end as CURLE_HTTP_RETURNED_ERROR instead of storing the error
    // page.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Refuses answers whose announced length is too big before any data arrives; onData enforces
    // the cap on the rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    // Clamped to at least 1 ms, because 0 means no time limit to libcurl.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeLimit.count())));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, connectLimit.count())));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "BrenlaStreamer");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress reporting must be on, or the cancellation callback is never called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

VXHttpResult finish(CURL* c, CURLcode rc, const Transfer& t, const char* errorText) {
    VXHttpResult result;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    long requestBytes = 0;
    curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &requestBytes);
    // sent is true once any request bytes went out, even if the transfer then failed.
    result.sent = requestBytes > 0;
    result.code = static_cast<int>(rc);
    // A file write failure comes first, since libcurl sees it only as a generic write error.
    result.error = t.writeFailed ? VXHttpError::Failed : classify(rc, t);
    if (result.error == VXHttpError::TooLarge)
        result.detail = "more than " + std::to_string(t.maxBytes) + " bytes";
    else if (t.writeFailed)
        result.detail = "cannot write the file";
    else if (rc != CURLE_OK)
        result.detail = errorText[0] ? errorText : curl_easy_strerror(rc);
    return result;
}

VXHttpResult perform(const VXHttpGet& req, Transfer& t) {
    char errorText[CURL_ERROR_SIZE] = "";  // outlives the handle that writes into it
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(newHandle(), curl_easy_cleanup);
    if (!curl) {
        VXHttpResult result;
        result.detail = "no curl handle";
        return result;
    }
    CURL* c = curl.get();
    t.maxBytes = req.maxBytes;
    t.cancelled = &req.cancelled;
    setCommon(c, t, req.caFile, req.timeLimit, req.connectLimit, errorText);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, req.protocols.c_str());
    // Redirects are followed only when allowed, and only to the same protocols as the first
    // address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects));
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    for (const std::string& h : req.headers) {
        curl_slist* more = curl_slist_append(headers.get(), h.c_str());
        // curl_slist_append returns the list head, or null on failure; on null the old list stays
        // owned, so only that header is lost.
        if (more) headers.release(), headers.reset(more);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    CURLcode rc = curl_easy_perform(c);
    return finish(c, rc, t, errorText);
}

}  // namespace

VXHttpResult vxHttpGetText(const VXHttpGet& req, std::string* body) {
    // Emptied first so the string holds only what this transfer received.
    body->clear();
    Transfer t;
    t.text = body;
    return perform(req, t);
}

VXHttpResult vxHttpGetFile(const VXHttpGet& req, const std::string& path) {
    Transfer t;
    t.file = std::fopen(path.c_str(), "wb");
    if (!t.file) {
        VXHttpResult r;
        r.detail = "cannot create " + path + ": " + std::to_string(errno);
        return r;
    }
    VXHttpResult r = perform(req, t);
    // fclose can report buffered data that could not be written, which fails an otherwise good
    // download.
    if (std::fclose(t.file) != 0 && r.ok()) {
        r.error = VXHttpError::Failed;
        r.detail = "cannot write the file";
    }
    // A failed download never leaves a partial file at path.
    if (!r.ok()) ::unlink(path.c_str());
    return r;
}

VXHttpAgent::VXHttpAgent() = default;

VXHttpAgent::~VXHttpAgent() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// The handle is made on first use and kept, so later posts can reuse its connection.
VXHttpResult VXHttpAgent::post(const VXHttpPost& req, std::string* reply) {
    reply->clear();
    if (!curl_) curl_ = newHandle();
    CURL* c = static_cast<CURL*>(curl_);
    if (!c) {
        VXHttpResult result;
        result.detail = "no curl handle";
        return result;
    }
    // Options go back to their defaults; the open connection stays.
    curl_easy_reset(c);
    char errorText[CURL_ERROR_SIZE] = "";
    Transfer t;
    t.text = reply;
    t.maxBytes = req.maxBytes;
    setCommon(c, t, req.caFile, req.timeLimit, req.connectLimit, errorText);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Only https and no redirects, so the credentials go only to the given address.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, req.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, req.password.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    std::string type = "Content-Type: " + req.contentType;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, type.c_str()), "Expect:"), curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    CURLcode rc = curl_easy_perform(c);
    VXHttpResult result = finish(c, rc, t, errorText);
    // The header list is freed on return, so the kept handle must not go on pointing at it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    return result;
}

const char* vxHttpErrorName(VXHttpError e) {
    switch (e) {
        case VXHttpError::None:
            return "ok";
        case VXHttpError::BadAddress:
            return "address";
        case VXHttpError::Unreachable:
            return "unreachable";
        case VXHttpError::TimedOut:
            return "timeout";
        case VXHttpError::Status:
            return "status";
        case VXHttpError::TooLarge:
            return "toolarge";
        case VXHttpError::Cancelled:
            return "cancelled";
        case VXHttpError::Failed:
            return "failed";
    }
    return "failed";
}
