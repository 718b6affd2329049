/*
 * Carries the HTTP traffic of CServerStudio and routes its commands. GetUrl sends on the one
 * shared client and decides for each URL which credentials go along: the start-up token goes only
 * to a loopback URL that is not the account service, and the session cookie only to the account
 * service. GetCloud copies the shared client's settings into a client of its own. The cookie sits
 * behind its own mutex so any thread may set or read it. Request sends a command id to the manager
 * named by its key and holds the studio's mutex for the whole round trip, and UseStartupInfo fills
 * the port and token that later URLs use.
 */
#include "server_studio.h"

#include "logger.h"

namespace ctl {

namespace {

// The URL is logged as MaskedUrl returns it, never as given, and only when a logger exists.
void logUrl(const char* what, const std::string& url) {
    if (CLogger* log = Logger()) log->LogNormal("%s %s", what, MaskedUrl(url).c_str());
}

void logFailure(const char* what, const std::string& url, const HttpClient& c) {
    if (CLogger* log = Logger())
        log->LogError("%s %s failed: %u %s", what, MaskedUrl(url).c_str(), c.lastError(), c.lastErrorText().c_str());
}

}  // namespace

void CHttpService::SetCloudCookie(std::string cookie) {
    std::lock_guard l(cookieMutex_);
    cloudCookie_ = std::move(cookie);
}

std::string CHttpService::CloudCookie() const {
    std::lock_guard l(cookieMutex_);
    return cloudCookie_;
}

// With cloudBase B, the URLs B, B/x and B?q match, while B followed by any other character, such
// as a dot or a colon, does not; an empty cloudBase matches nothing.
bool CHttpService::IsCloudUrl(const std::string& url) const {
    if (cloudBase.empty() || url.compare(0, cloudBase.size(), cloudBase) != 0) return false;
    // "https://host" must not match "https://host.evil" or "https://host:1".
    return url.size() == cloudBase.size() || url[cloudBase.size()] == '/' || url[cloudBase.size()] == '?';
}

bool CHttpService::GetUrl(const std::string& url, std::string* text) {
    logUrl("GetUrl", url);
    client_.SetUrl(url);
    // The token shows the local server who we are; nobody else gets it (a
    // service on loopback, as in tests, neither).
    bool local = IsLoopbackUrl(url) && !IsCloudUrl(url);
    // Set on every call, also to empty, so a token from an earlier local request does not stay on
    // the shared client for another host.
    client_.SetAdditionalHeaders(local && !token.empty() ? "X-Brenla-Token: " + token + "\r\n" : "");
    client_.SetRequestCookies(IsCloudUrl(url) ? CloudCookie() : std::string());
    if (!client_.SendHttpRequest("GET")) {
        logFailure("GetUrl", url, client_);
        *text = kCannotConnect;
        return false;
    }
    *text = client_.responseContent();
    return true;
}

bool CHttpService::GetCloud(const std::string& path, std::string* text, std::string* cookies) {
    std::string url = cloudBase + path;
    logUrl("GetCloud", url);
    // A client of its own, so the call needs no studio lock and does not disturb a request in
    // flight; the copied headers are then emptied so the token never reaches the service.
    HttpClient own;
    own.CopySettingsFrom(client_);
    own.SetAdditionalHeaders("");
    own.SetRequestCookies(CloudCookie());
    own.SetUrl(url);
    if (!own.SendHttpRequest("GET")) {
        logFailure("GetCloud", url, own);
        *text = kCannotConnect;
        return false;
    }
    *text = own.responseContent();
    if (cookies) *cookies = own.responseCookies();
    return true;
}

void CHttpService::SetCaFile(const std::string& path) { client_.SetCaFile(path); }

// The studio is itself a manager of kind kStudio, and the map holds the six managers that Manager
// and Request look up by key.
CServerStudio::CServerStudio() : CBaseManager(this, kStudio) {
    managers_.clear();
    managers_[kJobManager] = std::make_unique<CJobManager>(this);
    managers_[kSignOutManager] = std::make_unique<CSignOutManager>(this);
    managers_[kMiscellaneousManager] = std::make_unique<CMiscellaneousManager>(this);
    managers_[kMountPointManager] = std::make_unique<CMountPointManager>(this);
    managers_[kITunesPlaylistManager] = std::make_unique<CITunesPlaylistManager>(this);
    managers_[kM3UPlaylistManager] = std::make_unique<CM3UPlaylistManager>(this);
}

CServerStudio::~CServerStudio() = default;

CServerStudio& CServerStudio::Instance() {
    static CServerStudio studio;
    return studio;
}

std::string CServerStudio::LocalBase() const { return "http://127.0.0.1:" + std::to_string(httpPort); }

CBaseManager* CServerStudio::Manager(int key) {
    auto it = managers_.find(key);
    return it == managers_.end() ? nullptr : it->second.get();
}

bool CServerStudio::Request(const std::string& path, bool useManager, uint32_t id, const std::string& param,
                            std::string* reply) {
    std::string text;
    // The lock is taken before the manager lookup and GetUrl, so the shared client and the
    // managers' records serve one request at a time.
    std::lock_guard l(mutex_);
    bool ok = false;
    if (useManager) {
        CBaseManager* m = Manager(static_cast<int>(ManagerKey(id)));
        int sub = static_cast<int>(SubCommand(id));
        std::string url = m ? m->BuildUrl(sub, param) : std::string();
        // An unknown command goes nowhere: the client reports an empty URL.
        GetUrl(url, &text);
        // With a manager, the result is only that manager's Parse of the text, whatever the
        // transfer did; an unknown key gives false.
        ok = m && m->Parse(text, sub, param);
    } else {
        ok = GetUrl(LocalBase() + path, &text);
    }
    if (reply) *reply = std::move(text);
    return ok;
}

// Taken under the studio lock so no request builds its URL or header from half-updated values;
// startupRead is set last.
void CServerStudio::UseStartupInfo(const StartupInfo& info) {
    std::lock_guard l(mutex_);
    deviceId = info.deviceId;
    httpPort = info.httpPort;
    httpsPort = info.httpsPort;
    udpPort = info.udpPort;
    token = info.token;
    startupRead = true;
}

}  // namespace ctl
