/*
 * Keeps the library folder rows and drives the server's mount commands for them from one worker
 * thread, which runs queued jobs in order and, when idle, polls the indexing progress at a fixed
 * interval. A second thread waits on the mount table and a wake eventfd, queuing a
 * MountTableChanged job when the table's text changes. Every job gets the generation current when
 * it was dequeued, and Stop moves the generation on, so running work checks Cancelled and gives
 * up. Rows, jobs, flags and listeners share mutex_, while server calls, hooks and listeners run
 * with it released.
 */
#include "folder_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "file_calls.h"
#include "folder_list.h"
#include "folder_paths.h"
#include "logger.h"
#include "mount_point_info.h"
#include "mount_table.h"
#include "server_studio.h"

namespace ctl {

namespace {

bool isFolder(const std::string& path) {
    os::FileFacts f = os::lstatFile(path);
    return f.exists && f.isDir;
}

// Counts the folder itself, then each non-dot file, collecting subfolders first and entering them
// only after the listing ends; other entry types count nothing. Cancellation is checked before
// each subfolder, so a cancelled count returns a partial number. Example: two files and one empty
// subfolder give 1 + 2 + 1 = 4.
void countInto(const std::string& folder, int64_t* n, const std::function<bool()>& cancelled) {
    ++*n;
    std::vector<std::string> below;
    os::listFolder(folder, [&](const char* name, os::EntryType type) {
        if (name[0] == '.') return;
        if (type == os::EntryType::Folder) below.push_back(folder + "/" + name);
        else if (type == os::EntryType::File) ++*n;
    });
    for (const std::string& d : below) {
        if (cancelled()) return;
        countInto(d, n, cancelled);
    }
}

}  // namespace

const char* FolderStateText(FolderState state) {
    switch (state) {
        case FolderState::Waiting: return "Waiting";
        case FolderState::Mounted: return "Mounted";
        case FolderState::Unavailable: return "Unavailable";
        case FolderState::Failed: return "Failed";
    }
    return "?";
}

std::string IndexingProgressText(int64_t done, int64_t total) {
    // Integer percent clamped to 0..100: done 2100 of total 5000 gives 210000 / 5000 = 42, so
    // "42%, 2100/5000 files"; a total of 0 or less shows 0%.
    int percent = total > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100)) : 0;
    return std::to_string(percent) + "%, " + std::to_string(done) + "/" + std::to_string(total) + " files";
}

int64_t CountEntries(const std::string& folder, const std::function<bool()>& cancelled) {
    int64_t n = 0;
    // A path that is not a folder counts 0, not 1.
    if (isFolder(folder)) countInto(folder, &n, cancelled);
    return n;
}

// The watcher's re-index requests go to the server as jix; a change of the
// iTunes library file asks for the playlist import.
struct CFolderService::Sink : WatchSink {
    explicit Sink(CFolderService& s) : service(s) {}
    // Sends straight from the watcher's thread instead of queuing a job, so it neither waits
    // behind the worker nor is dropped by Stop.
    void Reindex(const std::string& path) override {
        LogNormalLine("Re-index [" + path + "]");
        if (!service.studio_.Send(CommandId(kMountPointManager, CMountPointManager::kJix), path))
            LogErrorLine("Re-index of [" + path + "] failed.");
    }
    void ITunesLibraryChanged() override {
        if (service.hooks_.importPlaylists) service.hooks_.importPlaylists(0);
    }
    CFolderService& service;
};

CFolderService::CFolderService(CServerStudio& studio, const std::vector<LibraryFolder>& dir,
                               FolderServiceHooks hooks, FolderServiceOptions options)
    : studio_(studio), hooks_(std::move(hooks)), options_(std::move(options)) {
    // Every listed folder starts Waiting with files -1 until mount all and the count set them.
    for (const LibraryFolder& f : dir) rows_.push_back({f.info, f.duid, FolderState::Waiting, -1});
    sink_ = std::make_unique<Sink>(*this);
    watchers_ = std::make_unique<WatcherSet>(*sink_, options_.watch);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The threads start last, once the sink, the watchers and the wake eventfd exist, since both
    // loops use them straight away.
    worker_ = std::thread([this] { WorkerLoop(); });
    device_ = std::thread([this] { DeviceLoop(); });
}

CFolderService::~CFolderService() {
    std::vector<std::string> removals;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Under one lock, end_ stops both loops, the generation bump makes a running job's
        // Cancelled true, and queued removals are set aside before the queue empties.
        end_ = true;
        ++generation_;
        for (const Queued& q : jobs_)
            if (!q.removal.empty()) removals.push_back(q.removal);
        jobs_.clear();
    }
    cv_.notify_all();
    uint64_t one = 1;
    // The eventfd write wakes DeviceLoop's poll on POLLIN, which ends that thread; the worker
    // wakes through cv_.
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    worker_.join();
    device_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    watchers_.reset();
    // Removals asked for before the end (the application quits while the
    // worker was busy) still leave the list, or the folders would come back
    // at the next start. A server that still serves one unmounts it at its
    // next mount all, as after a removal it could not hear of.
    bool dropped = false;
    // DropRow comes first in the expression so it runs for every removal, even after an earlier
    // one returned true.
    for (const std::string& folder : removals) dropped = DropRow(folder) || dropped;
    if (dropped && hooks_.save) hooks_.save(Listed());
}

void CFolderService::Queue(Job job, std::string removal) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        jobs_.push_back({std::move(job), std::move(removal)});
    }
    cv_.notify_all();
}

bool CFolderService::Cancelled(uint64_t generation) {
    std::lock_guard<std::mutex> l(mutex_);
    // A job gives up once the service ends or a Stop moved the generation past the one it was
    // handed.
    return end_ || generation != generation_;
}

void CFolderService::WorkerLoop() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        if (end_) return;
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front().job);
            jobs_.pop_front();
            uint64_t generation = generation_;
            // The job runs with the lock released, so Stop, Add and the listeners are not blocked
            // by a slow server call; jobs never overlap because only this thread runs them.
            l.unlock();
            job(generation);
            l.lock();
            continue;
        }
        // Queued jobs come before the progress poll, which runs only when the queue is empty and
        // its deadline has passed; PollProgress itself sets the next deadline.
        if (progress_ && std::chrono::steady_clock::now() >= nextProgress_) {
            l.unlock();
            PollProgress();
            l.lock();
            continue;
        }
        // Sleeps until the next poll is due, or until Queue, Stop or the destructor notifies cv_.
        if (progress_) cv_.wait_until(l, nextProgress_);
        else cv_.wait(l);
    }
}

void CFolderService::Start() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // started_ is set before mount all is queued, so AddNow, RemoveNow and the device thread
        // treat the server as running from here on.
        started_ = true;
    }
    Queue([this](uint64_t g) { MountAll(g); });
}

void CFolderService::Stop() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        started_ = false;
        progress_ = false;
        ++generation_;
        auto dropped = [](const Queued& q) { return q.removal.empty(); };  // all but removals
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), dropped), jobs_.end());
        // Mounted and Failed rows go back to Waiting; Unavailable rows keep their state.
        for (FolderRow& r : rows_)
            if (r.state == FolderState::Mounted || r.state == FolderState::Failed) r.state = FolderState::Waiting;
    }
    cv_.notify_all();
    watchers_->RemoveAllWatches();  // it logs "Delete all files system watcher."
    // Listeners redraw the states; nothing is saved, since the list itself did not change.
    Changed(false);
}

std::vector<FolderRow> CFolderService::Rows() {
    std::lock_guard<std::mutex> l(mutex_);
    return rows_;
}

int64_t CFolderService::TotalFiles() {
    std::lock_guard<std::mutex> l(mutex_);
    return total_;
}

int CFolderService::Listen(std::function<void()> changed) {
    std::lock_guard<std::mutex> l(mutex_);
    listeners_[nextListener_] = std::move(changed);
    // Ids start at 1 and only grow, so no id is handed out twice.
    return nextListener_++;
}

void CFolderService::Unlisten(int id) {
    std::lock_guard<std::mutex> l(mutex_);
    listeners_.erase(id);
}

FolderRow* CFolderService::Find(const std::string& folder) {
    // The caller holds mutex_; `folder` must already be normalised, since each row's path is
    // normalised before the comparison.
    for (FolderRow& r : rows_)
        if (NormalizeFolder(r.path) == folder) return &r;
    return nullptr;
}

void CFolderService::SetState(const std::string& folder, FolderState state) {
    std::lock_guard<std::mutex> l(mutex_);
    if (FolderRow* r = Find(folder)) r->state = state;
}

std::vector<LibraryFolder> CFolderService::Listed() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<LibraryFolder> dir;
    for (const FolderRow& r : rows_) dir.push_back({r.path, r.duid});
    return dir;
}

void CFolderService::Changed(bool save) {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Listeners are copied and then called after the lock is released: Rows() and Listed()
        // lock mutex_ themselves, so calling them from a listener or the save hook under the lock
        // would deadlock.
        for (auto& [id, fn] : listeners_) listeners.push_back(fn);
    }
    if (save && hooks_.save) hooks_.save(Listed());
    for (auto& fn : listeners) fn();
}

bool CFolderService::Mount(const std::string& folder) {
    bool ok = studio_.Send(CommandId(kMountPointManager, CMountPointManager::kJmnt), folder);
    if (!ok) LogErrorLine("Mount folder [" + folder + "] failed.");
    return ok;
}

bool CFolderService::Unmount(const std::string& folder) {
    bool ok = studio_.Send(CommandId(kMountPointManager, CMountPointManager::kJumt), folder);
    if (!ok) LogErrorLine("Unmount folder [" + folder + "] failed.");
    return ok;
}

void CFolderService::MountAll(uint64_t generation) {
    LogNormalLine("begin to mount all folders");
    std::string reply;
    JvolReply vols;
    if (!studio_.Request(JvolPath(), false, 0, "", &reply) || !ReadJvol(reply, &vols) || vols.s != 0) {
        // Without the server's list nothing is unmounted: a failed read is no empty list.
        LogErrorLine("The server's folders cannot be read: mount all stops.");
        return;
    }
    LogNormalLine("List all folders.\n");
    std::vector<std::string> served;
    for (const Volume& v : vols.volumes) served.push_back(v.m);
    std::vector<LibraryFolder> listed;
    {
        std::lock_guard<std::mutex> l(mutex_);
        for (const FolderRow& r : rows_) listed.push_back({r.path, r.duid});
    }
    // The plan is made from copies taken under the lock, with isFolder as its existence test; its
    // lists are handled in this order: unmounts, watches, unavailable states, then mounts.
    MountAllPlan plan = PlanMountAll(served, listed, isFolder);
    for (const std::string& m : plan.unmount) {
        if (Cancelled(generation)) return;
        Unmount(m);
    }
    for (const std::string& m : plan.watch) {
        if (Cancelled(generation)) return;
        watchers_->AddWatch(m);
        SetState(m, FolderState::Mounted);
    }
    LogNormalLine("Remove folder not in listctrl.\n");
    for (const std::string& m : plan.unavailable) {
        LogNormalLine("Folder [" + m + "] does not exist: shown as unavailable.");
        SetState(m, FolderState::Unavailable);
    }
    for (const std::string& m : plan.mount) {
        if (Cancelled(generation)) return;
        bool ok = Mount(m);
        if (ok) watchers_->AddWatch(m);
        // A mount the server refused shows Failed and gets no watch.
        SetState(m, ok ? FolderState::Mounted : FolderState::Failed);
    }
    LogNormalLine("Add folder not in vx memory list.\n");
    Changed(true);
    LogNormalLine("mount all folders over.");
    LogNormalLine("Create getfilecount thread.");
    // The count runs inside this same job with the same generation, so a Stop during the count
    // leaves total_ and the progress untouched.
    CountFiles(generation);
}

void CFolderService::CountFiles(uint64_t generation) {
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Polling pauses while counting, so no poll compares the server's count against an old
        // total.
        progress_ = false;
        for (const FolderRow& r : rows_) folders.push_back(NormalizeFolder(r.path));
    }
    if (hooks_.tray) hooks_.tray(1, "Scanning...");
    LogNormalLine("Copy folder list to tmp vector.");
    LogNormalLine("Begin to statistic file number.\n");
    int64_t total = 0;
    auto cancelled = [&] { return Cancelled(generation); };
    for (const std::string& f : folders) {
        int64_t n = CountEntries(f, cancelled);
        // A cancelled count returns before storing anything, so a partial number never reaches
        // this folder's row.
        if (cancelled()) return;
        LogNormalLine("[" + f + "] file count is :" + std::to_string(n));
        total += n;
        std::lock_guard<std::mutex> l(mutex_);
        // A folder removed meanwhile has no row and is skipped.
        if (FolderRow* r = Find(f)) r->files = n;
    }
    LogNormalLine("Total files: [" + std::to_string(total) + "].\n");
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Only the count's own generation publishes the total and restarts polling; the first poll
        // comes one interval after the count.
        if (generation != generation_) return;
        total_ = total;
        progress_ = true;
        nextProgress_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.progressMs);
    }
    Changed(false);
}

void CFolderService::PollProgress() {
    bool ok = studio_.Send(CommandId(kJobManager, CJobManager::kJob));
    bool busy = false;
    int64_t done = 0;
    if (ok) {
        auto* job = static_cast<const CJobInfo*>(studio_.Manager(kJobManager)->Record(CJobManager::kJob));
        busy = job->busy;
        done = job->done;
    }
    int64_t total;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!progress_) return;  // stopped meanwhile
        nextProgress_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.progressMs);
        total = total_;
        // Busy with a positive total keeps polling and reports; an answer that is not busy, or a
        // zero total, ends polling and imports the playlists; no answer keeps polling.
        if (ok && busy && total > 0) {
            // Below, the hook runs outside the lock.
        } else if (ok) {
            progress_ = false;
        } else {
            return;  // no answer: asked again at the next tick
        }
    }
    if (busy && total > 0) {
        std::string progress = IndexingProgressText(done, total);
        LogNormalLine("Indexing: " + progress);
        if (hooks_.tray) hooks_.tray(2, progress);
        return;
    }
    LogNormalLine("Indexing is over: the playlists are imported.");
    // Runs once per count: progress_ is already false, so the worker does not poll again until the
    // next CountFiles.
    if (hooks_.importPlaylists) hooks_.importPlaylists(1);
}

AddCheck CFolderService::Add(const std::string& path) {
    std::vector<LibraryFolder> listed;
    {
        std::lock_guard<std::mutex> l(mutex_);
        for (const FolderRow& r : rows_) listed.push_back({r.path, r.duid});
    }
    // The list is copied first so that CheckNewFolder runs without the lock.
    AddCheck c = CheckNewFolder(path, listed);
    switch (c.verdict) {
        case AddCheck::NotLocal:
            LogNormalLine("You select NAS.");
            return c;
        case AddCheck::AlreadyListed:
            LogNormalLine("[" + c.folder + "] is listed already.");
            return c;
        case AddCheck::InsideListed:
            LogNormalLine("[" + c.parent + "] include [" + c.folder + "].");
            return c;
        case AddCheck::Add:
            break;
    }
    // Listed folders inside the new one are only logged; they stay listed.
    for (const std::string& inner : c.inside)
        LogNormalLine("[" + c.folder + "] include [" + inner + "].");
    LibraryFolder entry = NewLibraryFolder(c.folder);
    {
        std::lock_guard<std::mutex> l(mutex_);
        // The row is listed and saved before the server hears of it, so the folder is in the saved
        // list even if a Stop drops the queued mount.
        rows_.push_back({entry.info, entry.duid, FolderState::Waiting, -1});
    }
    Changed(true);
    std::string folder = c.folder;
    Queue([this, folder](uint64_t g) { AddNow(folder, g); });
    return c;
}

void CFolderService::AddNow(const std::string& folder, uint64_t generation) {
    // A Stop between Add and this job leaves the row Waiting and unmounted.
    if (Cancelled(generation)) return;
    bool ok = Mount(folder);
    // Stopped while the server mounted it: no watch outlives the stop, and
    // the next mount all finds the volume served.
    if (Cancelled(generation)) return;
    if (ok) watchers_->AddWatch(folder);
    SetState(folder, ok ? FolderState::Mounted : FolderState::Failed);
    LogNormalLine("Add sync folder [" + folder + "] success.");
    Changed(false);
    bool started;
    {
        std::lock_guard<std::mutex> l(mutex_);
        started = started_;
    }
    // CountFiles counts every row again, so total_ includes the new folder; without a started
    // server no count or progress runs.
    if (ok && started) CountFiles(generation);  // the new folder's entries join the progress
}

void CFolderService::Remove(const std::string& path) {
    std::string folder = NormalizeFolder(path);
    // Removal runs in any state of the server, so a stop keeps it queued.
    Queue([this, folder](uint64_t) { RemoveNow(folder, 0); }, folder);
}

void CFolderService::RemoveNow(const std::string& folder, uint64_t) {
    bool started;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // A folder dropped by an earlier removal, or never listed, ends here with nothing sent.
        if (!Find(folder)) return;
        started = started_;
    }
    // Without a started server no unmount is sent and the row is still dropped.
    if (started) {
        std::string reply;
        if (!studio_.Send(CommandId(kMountPointManager, CMountPointManager::kJumt), folder, &reply)) {
            LogErrorLine("Unmount folder [" + folder + "] failed.");
            // Only a kCannotConnect reply lets the row go despite the failed unmount; any other
            // failure keeps it listed.
            if (reply != kCannotConnect) {
                LogErrorLine("Folder [" + folder + "] stays listed: the server did not unmount it.");
                return;
            }
            // Stopped, or stopping: its volume is unmounted at the next mount all.
            LogNormalLine("The server cannot be reached: [" + folder + "] is unmounted at its next start.");
        }
    }
    watchers_->RemoveWatch(folder);
    LogNormalLine("Remove one monitor folder change thread.");
    LogNormalLine("Remove one dir [" + folder + "] from list.");
    DropRow(folder);
    Changed(true);
}

bool CFolderService::DropRow(const std::string& folder) {
    std::lock_guard<std::mutex> l(mutex_);
    auto end = std::remove_if(rows_.begin(), rows_.end(),
                              [&](const FolderRow& r) { return NormalizeFolder(r.path) == folder; });
    // Every row whose normalised path matches is removed, so duplicate rows of one folder all
    // leave.
    bool listed = end != rows_.end();
    rows_.erase(end, rows_.end());
    return listed;
}

// A disk came or went: listed folders that appeared are mounted and
// watched, those that vanished with a mounted disk are unmounted and shown
// unavailable.
void CFolderService::MountTableChanged(uint64_t generation) {
    // Works on a snapshot; Waiting and Failed rows, and folders whose presence matches their
    // state, are left alone, and the list is saved only when some state moved.
    std::vector<FolderRow> rows = Rows();
    bool changed = false;
    for (const FolderRow& r : rows) {
        if (Cancelled(generation)) return;
        std::string folder = NormalizeFolder(r.path);
        bool there = isFolder(folder);
        if (there && r.state == FolderState::Unavailable) {
            LogNormalLine("Folder [" + folder + "] has arrived: it is mounted.");
            bool ok = Mount(folder);
            if (ok) watchers_->AddWatch(folder);
            SetState(folder, ok ? FolderState::Mounted : FolderState::Failed);
            changed = true;
        } else if (!there && r.state == FolderState::Mounted) {
            LogNormalLine("Folder [" + folder + "] has gone with its disk: it is unmounted.");
            // The unmount result is not checked, and the row shows Unavailable either way.
            Unmount(folder);
            watchers_->RemoveWatch(folder);
            SetState(folder, FolderState::Unavailable);
            changed = true;
        }
    }
    if (changed) Changed(true);
}

void CFolderService::DeviceLoop() {
    // The mount table's file reports a change as POLLPRI (and POLLERR).
    int fd = ::open(options_.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    // The text read now is the baseline, so only later changes that alter it queue work.
    std::string last = os::readMountTableText(options_.mountInfo);
    for (;;) {
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLPRI, 0}};
        // With no mount table open, only the wake eventfd is polled, so the thread just waits for
        // the end.
        int n = ::poll(p, fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        // Any other poll error, or a write to the wake eventfd, ends the loop.
        if (n < 0 || (p[0].revents & POLLIN)) break;
        if (fd >= 0 && (p[1].revents & (POLLPRI | POLLERR))) {
            // Reading it to its end takes the change as seen.
            char buf[4096];
            ::lseek(fd, 0, SEEK_SET);
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            std::string now = os::readMountTableText(options_.mountInfo);
            // A notice whose table text matches the last one is ignored.
            if (now == last) continue;
            last = now;
            bool started;
            {
                std::lock_guard<std::mutex> l(mutex_);
                started = started_;
            }
            // While the server is stopped the change is not queued, yet `last` already holds it,
            // so a later Start does not see it as new.
            if (started) Queue([this](uint64_t g) { MountTableChanged(g); });
        }
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace ctl
