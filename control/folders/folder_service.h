// The library folders while the application runs: the folder list and what
// each folder shows (mounted, unavailable, failed, its file count), mount
// all after the server has signed in, add and remove, the watches and their
// re-index requests, the file count and the indexing progress, and disks
// that come and go (changes of the mount table).
//
// Server commands run on one worker thread of the service, one after the
// other; the watches run on the watcher set's thread. What the owner must
// hear (the tray state, the list to save, indexing finished) comes through
// hooks called on those threads: the owner posts them to its own.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library_folders.h"
#include "settings.h"
#include "watcher_set.h"

namespace ctl {

class CServerStudio;

enum class FolderState { Waiting, Mounted, Unavailable, Failed };
// "Waiting", "Mounted", "Unavailable", "Failed": as the folder list shows it.
const char* FolderStateText(FolderState state);

struct FolderRow {
    std::string path;  // as listed (normalised when it was added here)
    std::string duid;
    FolderState state = FolderState::Waiting;
    int64_t files = -1;  // folders and files counted; -1 before the count
};

// What a folder page needs of the list (the settings dialog and the set-up
// wizard use the same page). Any thread.
class IFolderList {
public:
    virtual ~IFolderList() = default;
    virtual std::vector<FolderRow> Rows() = 0;
    // Checks `path` against the list; when the verdict is Add the folder is
    // listed, saved, and mounted and watched on the worker.
    virtual AddCheck Add(const std::string& path) = 0;
    // Unmounts (while the server runs) and drops the folder, on the worker:
    // a folder the server refused to unmount stays listed. One the server
    // cannot hear of (it stopped, or stops meanwhile) is dropped all the
    // same: the next mount all unmounts the volume as one the list lacks.
    virtual void Remove(const std::string& path) = 0;
    // `changed` runs (on any thread) after the rows changed; the id unlistens.
    virtual int Listen(std::function<void()> changed) = 0;
    virtual void Unlisten(int id) = 0;
};

struct FolderServiceHooks {
    // TrayState code and its text: for 2 (indexing) the progress as the log
    // has it, IndexingProgressText.
    std::function<void(int code, const std::string& text)> tray;
    std::function<void(const std::vector<LibraryFolder>&)> save;     // the list to keep in config.json
    // Indexing finished (1), or the iTunes library file changed (0): the
    // playlist import runs.
    std::function<void(int showProgress)> importPlaylists;
};

struct FolderServiceOptions {
    WatchOptions watch;
    int progressMs = 1500;
    std::string mountInfo = "/proc/self/mountinfo";
};

class CFolderService : public IFolderList {
public:
    CFolderService(CServerStudio& studio, const std::vector<LibraryFolder>& dir, FolderServiceHooks hooks,
                   FolderServiceOptions options = {});
    ~CFolderService() override;
    CFolderService(const CFolderService&) = delete;
    CFolderService& operator=(const CFolderService&) = delete;

    // The server runs and has signed in: mount all, watch, count, follow
    // the indexing until it ends.
    void Start();
    // The server stops: every watch drops, waiting work and the progress end.
    void Stop();

    std::vector<FolderRow> Rows() override;
    AddCheck Add(const std::string& path) override;
    void Remove(const std::string& path) override;
    int Listen(std::function<void()> changed) override;
    void Unlisten(int id) override;

    WatcherSet& watchers() { return *watchers_; }
    // The entries counted by the last file count.
    int64_t TotalFiles();

private:
    struct Sink;
    using Job = std::function<void(uint64_t generation)>;

    // Stop() drops what is queued but removals (`removal`: the folder a
    // removal drops), and the end of the service still takes those off the list.
    void Queue(Job job, std::string removal = {});
    // Takes the folder off the list (rows_); true when it was listed.
    bool DropRow(const std::string& folder);
    // The list as config.json keeps it.
    std::vector<LibraryFolder> Listed();
    void WorkerLoop();
    void DeviceLoop();
    bool Cancelled(uint64_t generation);

    void MountAll(uint64_t generation);
    void CountFiles(uint64_t generation);
    void PollProgress();
    void MountTableChanged(uint64_t generation);
    void AddNow(const std::string& folder, uint64_t generation);
    void RemoveNow(const std::string& folder, uint64_t generation);
    bool Mount(const std::string& folder);
    bool Unmount(const std::string& folder);
    void SetState(const std::string& folder, FolderState state);
    void Changed(bool save);
    FolderRow* Find(const std::string& folder);  // under mutex_

    CServerStudio& studio_;
    FolderServiceHooks hooks_;
    FolderServiceOptions options_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<WatcherSet> watchers_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<FolderRow> rows_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
    struct Queued {
        Job job;
        std::string removal;
    };
    std::deque<Queued> jobs_;
    uint64_t generation_ = 1;  // Stop() moves it on: queued and running work of before gives up
    bool started_ = false;
    bool end_ = false;
    bool progress_ = false;
    std::chrono::steady_clock::time_point nextProgress_{};
    int64_t total_ = 0;
    std::thread worker_;

    int wakeFd_ = -1;  // ends the device thread
    std::thread device_;
};

// "42%, 2100/5000 files": the indexing progress of the log and the tray.
std::string IndexingProgressText(int64_t done, int64_t total);

// Counts `folder` as the progress does: 1 for each folder entered (the top
// one included) and 1 for each file, leaving out dot-names and not following
// links; stops early when `cancelled` says so.
int64_t CountEntries(const std::string& folder, const std::function<bool()>& cancelled);

}  // namespace ctl
