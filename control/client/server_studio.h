// CServerStudio: the one object that reaches the local server and the
// account service. It owns the HTTP client, the start-up facts of the
// running server (port, token), the user settings and the request managers.
//
// Requests to the local server (through a manager or directly) hold the
// studio's lock for the whole round trip: one at a time. Requests to the
// account service (GetCloud) do not take it; each uses a client of its own.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "direct_requests.h"
#include "http_client.h"
#include "log_mask.h"
#include "managers.h"
#include "settings.h"
#include "startup_file.h"

namespace ctl {

class IServerStudio {
public:
    virtual ~IServerStudio() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual std::string CloudBase() const = 0;
    virtual std::string LocalBase() const = 0;
};

// What a failed transfer returns as its text.
inline constexpr const char* kCannotConnect = "Warning: Cannot connect to Brenla service.";

class CHttpService {
public:
    // GETs a whole URL with the shared client (the caller holds the
    // studio's lock). A local URL carries the start-up token. The text is
    // the body, or kCannotConnect (and false) when the transfer failed.
    bool GetUrl(const std::string& url, std::string* text);
    // GETs cloudBase + path with a client of its own; *cookies receives the
    // reply's Set-Cookie.
    bool GetCloud(const std::string& path, std::string* text, std::string* cookies = nullptr);

    // Certificates of this CA are trusted besides the system's.
    void SetCaFile(const std::string& path);
    // The account service's session cookie ("name=value", from the reply to
    // the sign-in): sent with the later requests to the service (binding,
    // log-off, release), never to another host. Any thread.
    void SetCloudCookie(std::string cookie);
    std::string CloudCookie() const;
    // Does the URL go to the account service?
    bool IsCloudUrl(const std::string& url) const;
    HttpClient& client() { return client_; }

    std::string cloudBase;
    std::string deviceId;    // the server's, from the start-up file
    std::string deviceInfo;  // "l" of the last /jad reply
    int httpPort = 38888, httpsPort = 0, udpPort = 0;
    std::string token;

protected:
    HttpClient client_;

private:
    mutable std::mutex cookieMutex_;
    std::string cloudCookie_;
};

class CServerStudio : public IServerStudio, public CHttpService, public CBaseManager {
public:
    CServerStudio();
    ~CServerStudio() override;
    // The program's studio, made on first use.
    static CServerStudio& Instance();

    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }
    std::string CloudBase() const override { return cloudBase; }
    std::string LocalBase() const override;

    // With a manager: the URL from the manager of the id's key, its reply to
    // that manager's Parse (the result). Without: GET LocalBase + path, true
    // when the transfer worked. *reply receives the text either way.
    bool Request(const std::string& path, bool useManager, uint32_t id, const std::string& param,
                 std::string* reply = nullptr);
    bool Send(uint32_t id, const std::string& param = "", std::string* reply = nullptr) {
        return Request("", true, id, param, reply);
    }
    CBaseManager* Manager(int key);

    // Takes the port, token and device id of a started server.
    void UseStartupInfo(const StartupInfo& info);
    bool startupRead = false;

    // Own manager part (kind 1): it sends nothing itself.
    bool Parse(const std::string&, int, const std::string&) override { return false; }
    std::unique_ptr<CBaseManager> Clone() const override { return nullptr; }
    std::string BuildUrl(int, const std::string&) override { return {}; }

    UserSettings settings;
    std::string hostName;
    int cacheGB = 20;
    bool gpu = false;
    JvolReply volumes;
    bool signedInThisRun = false;
    int lastSignInError = 0;
    // The account state: the update offer's state (1: none pending), the
    // device counts of the last sign-in ("m" of "n" devices) and the text of
    // the last failed account request.
    int updateState = 1;
    int deviceM = 0, deviceN = 0;
    std::string lastAccountError;

private:
    std::mutex mutex_;
    std::map<int, std::unique_ptr<CBaseManager>> managers_;
};


}  // namespace ctl
