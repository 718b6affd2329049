#include "detached.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "logger.h"

extern char** environ;

namespace ctl {

bool SpawnDetached(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty()) {
        if (error) *error = "nothing to start";
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err) {
        if (error) *error = std::strerror(err);
        return false;
    }
    // xdg-open ends once the browser has the address; a browser it ran
    // itself may take longer. Nobody waits for either but this thread.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool OpenInBrowser(const std::string& url) {
    std::string error;
    bool ok = SpawnDetached({"xdg-open", url}, &error);
    if (!ok)
        if (CLogger* log = Logger()) log->LogError("xdg-open could not be started: %s", error.c_str());
    return ok;
}

}  // namespace ctl
