// Pieces shared by the framework's HTTP sources. Not for servers.
#pragma once
#include <cstdint>
#include <string>

#include "cfg.h"
#include "http.h"

struct ssl_ctx_st;

// The framework's own configuration keys (defined by vxDefineHttpCfg, which
// vxMainInit calls before vx.cnf is read). Time-outs are in seconds.
struct VXHttpCfg {
    PUVal httpPort, httpsPort, udpPort, logLevel, httpAddr, webDir, sessionTTL, loginWindow,
        maxConnections, idleTimeout, requestTimeout, sendTimeout, maxRequestLine, maxHeaderSize,
        maxFormSize, uploadTmpDir, webPolicy;
};
void vxDefineHttpCfg();
const VXHttpCfg& vxHttpCfg();
int vxHttpRequestTimeoutMs();
// The web page folder and the upload folder as configured (absolute).
std::string vxUploadDir();

// The accepting end of the service connection (vxmsg.cc): table vxdevice,
// command vxmsg, console deviceadd. Called by vxMainInit.
void vxInitMsgServer();

// Listeners and connections (http_server.cc).
int vxHttpStart();  // 0 when the HTTP listener is up
void vxHttpStop();  // closes listeners, ends connections, waits for them (bounded)
void vxHttpNoteRequest(const HTTPREQ* req);
uint32_t vxHttpIdleSeconds();

// Replies (http_reply.cc).
void vxHttpFinishReply(HTTPREQ* req, int result);
// The -1 "Invalid session" refusal, with an HTTP status (200 for commands).
void vxHttpRefuse(HTTPREQ* req, int status);
// Serves page from the web folder; false when it holds no such file.
bool vxHttpServeWebPage(HTTPREQ* req, const std::string& page);
void vxHttpSendContinue(HTTPREQ* req);
void vxHttpParseRange(HTTPREQ* req, const char* value);
const char* vxHttpReason(int status);

// Bodies (http_body.cc).
// Reads the body of a request whose handler does not read it itself: a
// URL-encoded form goes into params, anything else into req->body. False
// when the request was answered (413) or the client went away.
bool vxHttpReadBody(HTTPREQ* req);
// Reads and drops what is left of the body when it is small; false when the
// connection must close instead.
bool vxHttpDrainBody(HTTPREQ* req);

// TLS (http_tls.cc).
// A server context with the certificate and key; null on failure (logged).
ssl_ctx_st* vxTlsContext(const std::string& certPath, const std::string& keyPath);
void vxTlsFree(ssl_ctx_st* ctx);
// Makes a self-signed certificate and its key (RSA 2048, ten years). 0 on success.
int vxMakeSelfSignedCert(const std::string& certPath, const std::string& keyPath);
