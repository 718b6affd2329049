// Watching processes this program does not wait for itself: the end of a
// child another thread reaps, the processes that run a given program file,
// and a file that another process is expected to write.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace os {

// Blocks a thread until a process ends or cancel() is called from another
// thread. It never reaps: the owner of the child's handle does that. Made
// while the child certainly exists (before it can be reaped), it cannot be
// fooled by a later process with the same number.
class ProcessWatch {
public:
    explicit ProcessWatch(pid_t pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // True when the process ended, false when cancelled.
    bool waitEnd();
    void cancel();

private:
    pid_t pid_;
    int pidFd_ = -1;
    int wakeFd_ = -1;
};

// The processes of user `uid` whose program file is `exe` (an absolute path),
// also when that file was deleted or replaced since they started; with
// `cwd`, only those working in that folder.
std::vector<pid_t> processesRunning(const std::string& exe, uid_t uid, const std::string& cwd = "");
// True when `pid` is no longer there or only a zombie.
bool processGone(pid_t pid);

enum class FileWait { kReady, kTimedOut, kStopped };
// Waits until `ready` holds, asking it at every change in `folder` (inotify;
// the folder must exist) and at least every 200 ms. `stop` is asked as often
// and ends the wait when true; `tick` runs once a second meanwhile.
FileWait waitInFolder(const std::string& folder, std::chrono::milliseconds limit, const std::function<bool()>& ready,
                      const std::function<bool()>& stop, const std::function<void()>& tick = nullptr);

}  // namespace os
