/*
 * Keeps to one running instance per lock file and lets later starts talk to it. Lock takes a
 * non-blocking exclusive flock on a descriptor kept in lockFd_. Listen, meant to follow a
 * successful Lock, removes any leftover socket file and serves one-line requests through the
 * handler on the Qt event loop. Forward is the client side, used by a start that could not take
 * the lock. Release, also run by the destructor, closes the server and the descriptor, which drops
 * the flock. SocketName gives a per-user, per-folder socket path short enough for a Unix socket
 * address.
 */
#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "logger.h"

namespace ctl {

CSingleInstance::~CSingleInstance() { Release(); }

bool CSingleInstance::Lock(const std::string& lockPath) {
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return false;
    // LOCK_NB makes a held lock fail at once instead of blocking; on failure the descriptor is
    // closed and lockFd_ returns to -1.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    return true;
}

void CSingleInstance::Release() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    // Closing the descriptor drops the flock, and O_CLOEXEC at open keeps started children from
    // holding it.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

bool CSingleInstance::Listen(const std::string& name, std::function<std::string(const std::string&)> handler,
                             CLogger& log) {
    // Owned here and deleted in Release.
    server_ = new QLocalServer();
    // UserAccessOption limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file left by an instance that died is stale.
    QLocalServer::removeServer(QString::fromStdString(name));
    if (!server_->listen(QString::fromStdString(name))) {
        log.LogError("cannot listen on %s: %s", name.c_str(), server_->errorString().toStdString().c_str());
        return false;
    }
    // server_ as the context ties the handler's life to the server; log is captured by reference,
    // so the CLogger must outlive the server.
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this, handler, &log] {
        // Takes every pending connection, since one signal can stand for several.
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            // Each socket deletes itself once disconnected, which the reply path below always
            // triggers.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, handler, &log] {
                // Answers only once a full line has arrived, so a request split across reads is
                // handled exactly once.
                if (!s->canReadLine()) {
                    if (s->bytesAvailable() > 4096) s->abort();  // no line that long is ours
                    return;
                }
                // Trailing CR and LF are stripped, so "show\r\n" reaches the handler as show.
                std::string line = s->readLine(4096).toStdString();
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                log.LogOperation("Request of another start: %s", line.c_str());
                std::string reply = handler(line);
                s->write((reply + "\n").c_str());
                s->flush();
                // One request per connection: the socket is closed right after the reply.
                s->disconnectFromServer();
            });
        }
    });
    return true;
}

bool CSingleInstance::Forward(const std::string& name, const std::string& request, std::string* reply,
                              int timeoutMs) {
    // All waiting shares one deadline, and left() clamps to 0 once the deadline has passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(ms.count(), 0));
    };
    while (left() > 0) {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(name));
        // Each connect attempt waits at most one second, so with a 5000 ms timeout and 100 ms
        // pauses several attempts fit before giving up.
        if (!s.waitForConnected(std::min(left(), 1000))) {
            // The running instance may not listen yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        s.write((request + "\n").c_str());
        s.flush();
        // Leaves early only when a read times out and the peer is gone; a timeout while still
        // connected keeps waiting until the deadline.
        while (!s.canReadLine() && left() > 0)
            if (!s.waitForReadyRead(std::min(left(), 1000)) && s.state() != QLocalSocket::ConnectedState) break;
        // No full reply line by the deadline or the disconnect is a failure, even if the request
        // itself was delivered.
        if (!s.canReadLine()) return false;
        *reply = s.readLine(4096).toStdString();
        while (!reply->empty() && reply->back() == '\n') reply->pop_back();
        return true;
    }
    return false;
}

std::string CSingleInstance::SocketName(const std::string& dataFolder) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    // Hashing the folder's bytes keeps the name a fixed length whatever the folder path is.
    for (unsigned char c : dataFolder) h = (h ^ c) * 1099511628211ULL;
    char tail[64];
    std::snprintf(tail, sizeof tail, "/Brenla-%u-%016llx.sock", unsigned(::getuid()), (unsigned long long)h);
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // Only absolute values are used; an empty or relative variable falls through to the next
    // choice.
    std::string dir = run && *run == '/' ? run : tmp && *tmp == '/' ? tmp : "/tmp";
    // With uid 1000 the tail is 34 bytes, so a directory of up to 66 bytes is used as is.
    if (dir.size() + std::strlen(tail) > 100) dir = "/tmp";  // sun_path holds 108 bytes
    return dir + tail;
}

}  // namespace ctl
