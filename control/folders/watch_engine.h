// The folder watcher's engine: one inotify instance for every watched
// folder, recursive watches (new sub-folders are watched as they appear and
// scanned for what came before their watch), the pending change record of
// each folder and its quiet period. It runs on the caller's thread: Pump()
// reads what inotify has, Tick() ends the quiet periods that are due. The
// clock is a parameter, so tests drive the quiet period without waiting.
//
// A folder whose watches cannot all be set (the watch table full, too many
// inotify instances) or that lies on a network file system is re-walked
// instead: its path comes out of Tick() every rewalk period, and one error
// line says why.
//
// Not thread-safe: the caller serialises every call (WatcherSet does).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "inotify.h"
#include "pending_change.h"

namespace ctl {

struct WatchOptions {
    int64_t quietMs = 5000;
    int64_t rewalkSeconds = 300;
};

class FolderWatchEngine {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, never going back
    using LogFn = std::function<void(bool error, const std::string& line)>;

    FolderWatchEngine(LogFn log, WatchOptions options = {}, os::Inotify& calls = os::systemInotify(),
                      Clock clock = nullptr, PathProbe probe = PathProbe::System());
    ~FolderWatchEngine();
    FolderWatchEngine(const FolderWatchEngine&) = delete;
    FolderWatchEngine& operator=(const FolderWatchEngine&) = delete;

    // Watches `folder` (normalised) and all below it; false when it is
    // watched already.
    bool Add(const std::string& folder);
    bool Remove(const std::string& folder);
    void RemoveAll();

    // Reads and records every change inotify has queued (non-blocking).
    void Pump();
    // The paths whose quiet period or re-walk period ended, to re-index.
    std::vector<std::string> Tick();
    // The clock value when Tick() has work next; -1 when nothing waits.
    int64_t NextDeadline() const;
    // The inotify descriptor to wait on (-1 when there is none).
    int fd() const { return fd_; }

    bool Watching(const std::string& folder) const { return tops_.count(folder) != 0; }
    bool Rewalking(const std::string& folder) const;
    const PendingChange* Pending(const std::string& folder) const;
    size_t WatchCount() const { return wds_.size(); }
    std::vector<std::string> Folders() const;

private:
    struct Top {
        PendingChange pending;
        int64_t deadline = -1;    // end of the quiet period
        bool rewalk = false;
        int64_t nextRewalk = -1;
    };
    struct Watch {
        std::string top, dir;
    };

    bool EnsureInstance();
    // Watches dir and what lies below it; with `scan`, what is found there
    // is recorded as added. False when the watches could not be set.
    bool WatchTree(const std::string& top, const std::string& dir, bool scan);
    void UnwatchTree(const std::string& dir);
    // Every watch of one library folder's tree.
    void UnwatchTop(const std::string& top);
    void MoveTree(const std::string& from, const std::string& to, const std::string& top);
    void FallBackToRewalk(const std::string& top, const std::string& cause, const char* limitName, long limit);
    void Change(const std::string& top, int action, const std::string& path);
    void Handle(const std::vector<os::InotifyEvent>& events);

    LogFn log_;
    WatchOptions options_;
    os::Inotify& calls_;
    Clock clock_;
    PathProbe probe_;
    int fd_ = -1;
    int initError_ = 0;
    std::map<std::string, Top> tops_;
    std::unordered_map<int, Watch> wds_;
};

// The inotify mask of every watch: no access events (reading a file is no
// change) and no links to folders followed.
uint32_t WatchMask();
// The engine's clock unless one is given: steady milliseconds.
int64_t SteadyMs();

}  // namespace ctl
