// The watcher set of the control application: every library folder's
// watches on one thread, the re-index requests they lead to, and the iTunes
// library check. Made once, used from any thread.
#pragma once
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "watch_engine.h"

namespace Json {
class Value;
}

namespace ctl {

class WatchSink {
public:
    virtual ~WatchSink() = default;
    // Asks the server to re-index `path` (0x6000A); called on the watcher's
    // thread, never under the set's lock.
    virtual void Reindex(const std::string& path) = 0;
    // The iTunes library file changed (its playlists are imported again).
    virtual void ITunesLibraryChanged() {}
    // One line of the application log.
    virtual void Log(bool error, const std::string& line);
};

// "iTunes Music Library.xml" in `folder`, else "iTunes Library.xml" when only
// that one exists.
std::string ITunesLibraryFile(const std::string& folder);

class WatcherSet {
public:
    explicit WatcherSet(WatchSink& sink, WatchOptions options = {}, os::Inotify& calls = os::systemInotify());
    ~WatcherSet();  // RemoveAllWatches and the thread's end

    void AddWatch(const std::string& folder);
    void RemoveWatch(const std::string& folder);
    void RemoveAllWatches();
    bool Watching(const std::string& folder);
    bool Rewalking(const std::string& folder);

    // The iTunes folder whose library file is checked when a change inside
    // it is re-indexed; true when it differs from the one held before.
    bool SetITunesFolder(const std::string& folder);
    std::string GetITunesLibraryPath();

private:
    void Run();
    // Arms the timer descriptor for a deadline (-1: none); the timeout poll still needs.
    int ArmTimer(int64_t next);
    void Wake();
    void Send(const std::string& path);

    WatchSink& sink_;
    std::mutex mutex_;
    FolderWatchEngine engine_;
    std::string itunesFolder_;
    time_t itunesTime_ = 0;
    int wakeFd_ = -1;
    int timerFd_ = -1;
    bool stop_ = false;
    std::thread thread_;
};

// The re-walk period of config.json's "watchRewalkSeconds" (300 when it is
// missing or not a positive number): `others` is the file as read.
int64_t WatchRewalkSeconds(const Json::Value& others);

}  // namespace ctl
