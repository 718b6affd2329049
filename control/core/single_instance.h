// One control application per user and data folder: an flock on
// logs/Brenla.lock, held for the program's life, and a local socket on which
// the running instance takes requests of later starts ("show", "ctl start",
// "ctl stop", "ctl quit", "ctl status"), one line each, answered by one
// line. Both descriptors are close-on-exec: the server it starts holds
// neither, so a server left behind never blocks the next start.
#pragma once
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace ctl {

class CLogger;

class CSingleInstance {
public:
    CSingleInstance() = default;
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // False when another instance holds the lock (or it cannot be opened).
    bool Lock(const std::string& lockPath);
    // Serves requests on the main thread. False when it cannot listen.
    bool Listen(const std::string& name, std::function<std::string(const std::string&)> handler, CLogger& log);
    // Stops listening and lets go of the lock.
    void Release();

    // Sends one request to the running instance and reads its answer. False
    // when none answered within `timeoutMs` (it may still be starting).
    static bool Forward(const std::string& name, const std::string& request, std::string* reply, int timeoutMs);
    // The socket of the data folder in use: in $XDG_RUNTIME_DIR (else the
    // temporary folder), named after this user and a digest of the folder,
    // so the path stays short whatever the folder is.
    static std::string SocketName(const std::string& dataFolder);

private:
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace ctl
