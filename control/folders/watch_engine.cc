/*
 * Runs one inotify instance over every library folder: each watch descriptor maps to its top
 * folder and the directory it watches, and each top keeps a pending change record plus its
 * deadlines. Add watches a whole tree, or moves the folder to periodic re-walks when that fails;
 * Pump reads the queued events and Handle turns them into recorded changes while keeping the
 * descriptor map in step with creations, deletions and moves. Tick then returns the paths whose
 * quiet or re-walk period ended, and NextDeadline says when to call it next.
 */
#include "watch_engine.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "disk.h"
#include "folder_list.h"
#include "folder_paths.h"

namespace ctl {

namespace {

// join("/", "x") gives "/x", not "//x"; join("/a", "x") gives "/a/x".
std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t WatchMask() {
    return IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
           IN_DONT_FOLLOW | IN_EXCL_UNLINK;
}

FolderWatchEngine::FolderWatchEngine(LogFn log, WatchOptions options, os::Inotify& calls, Clock clock,
                                     PathProbe probe)
    : log_(std::move(log)), options_(options), calls_(calls), clock_(clock ? std::move(clock) : Clock(SteadyMs)),
      probe_(std::move(probe)) {}

FolderWatchEngine::~FolderWatchEngine() {
    if (fd_ >= 0) ::close(fd_);
}

// Made on the first local folder and kept; a failure is stored as a positive errno for the log
// line, and the next Add tries again.
bool FolderWatchEngine::EnsureInstance() {
    if (fd_ >= 0) return true;
    int fd = calls_.init();
    if (fd < 0) {
        initError_ = -fd;
        return false;
    }
    fd_ = fd;
    return true;
}

bool FolderWatchEngine::Add(const std::string& folder) {
    // The entry exists before any check, so a folder that falls back still counts as watched and
    // FallBackToRewalk finds it.
    if (tops_.count(folder)) return false;
    tops_[folder];
    log_(false, "Create a file system watcher[dir=" + folder + "]");
    if (os::isNetworkFileSystem(folder)) {
        FallBackToRewalk(folder, "network file system", nullptr, 0);
        return true;
    }
    if (!EnsureInstance()) {
        // EMFILE here means too many instances, so the log line quotes that limit's current value.
        FallBackToRewalk(folder, std::strerror(initError_), initError_ == EMFILE ? "max_user_instances" : nullptr,
                         initError_ == EMFILE ? os::inotifyLimit("max_user_instances") : 0);
        return true;
    }
    WatchTree(folder, folder, false);
    return true;
}

void FolderWatchEngine::UnwatchTop(const std::string& top) {
    for (auto w = wds_.begin(); w != wds_.end();) {
        if (w->second.top == top) {
            calls_.removeWatch(fd_, w->first);
            w = wds_.erase(w);
        } else {
            ++w;
        }
    }
}

bool FolderWatchEngine::Remove(const std::string& folder) {
    auto it = tops_.find(folder);
    if (it == tops_.end()) return false;
    UnwatchTop(folder);
    tops_.erase(it);
    log_(false, "Delete a file system watcher[dir=" + folder + "]");
    return true;
}

void FolderWatchEngine::RemoveAll() {
    for (const auto& [wd, w] : wds_) calls_.removeWatch(fd_, wd);
    wds_.clear();
    for (const auto& [folder, top] : tops_) log_(false, "Delete a file system watcher[dir=" + folder + "]");
    tops_.clear();
    log_(false, "Delete all files system watcher.");
}

bool FolderWatchEngine::Rewalking(const std::string& folder) const {
    auto it = tops_.find(folder);
    return it != tops_.end() && it->second.rewalk;
}

const PendingChange* FolderWatchEngine::Pending(const std::string& folder) const {
    auto it = tops_.find(folder);
    return it == tops_.end() ? nullptr : &it->second.pending;
}

std::vector<std::string> FolderWatchEngine::Folders() const {
    std::vector<std::string> out;
    for (const auto& [folder, top] : tops_) out.push_back(folder);
    return out;
}

// Depth first with an explicit stack. A sub-folder that vanished, changed type or is closed to us
// is skipped; any other failure, or any on the top itself, moves the whole top to re-walking and
// ends the walk.
bool FolderWatchEngine::WatchTree(const std::string& top, const std::string& dir, bool scan) {
    std::vector<std::string> stack{dir};
    while (!stack.empty()) {
        std::string d = std::move(stack.back());
        stack.pop_back();
        int wd = calls_.addWatch(fd_, d, WatchMask());
        if (wd < 0) {
            int err = -wd;
            if (d != top) {
                // Gone again, or turned into something else: nothing to watch.
                if (err == ENOENT || err == ENOTDIR || err == ELOOP) continue;
                // Closed to us, and so to the server's walk as well.
                if (err == EACCES) {
                    log_(true, "Cannot watch folder changes (" + std::string(std::strerror(err)) + "): [" + d + "]");
                    continue;
                }
            }
            // ENOSPC means the watch table is full; FallBackToRewalk also drops the watches
            // already set for this top.
            FallBackToRewalk(top, std::strerror(err), err == ENOSPC ? "max_user_watches" : nullptr,
                             err == ENOSPC ? os::inotifyLimit("max_user_watches") : 0);
            return false;
        }
        wds_[wd] = Watch{top, d};
        os::listFolder(d, [&](const char* name, os::EntryType type) {
            // Links are neither recorded nor descended into.
            if (SkippedName(name) || type == os::EntryType::Link) return;
            std::string path = join(d, name);
            // Made before the watch was set: no event will tell of it.
            if (scan) Change(top, kChangeAdded, path);
            if (type == os::EntryType::Folder) stack.push_back(std::move(path));
        });
    }
    return true;
}

void FolderWatchEngine::UnwatchTree(const std::string& dir) {
    for (auto w = wds_.begin(); w != wds_.end();) {
        if (InFolder(w->second.dir, dir)) {
            calls_.removeWatch(fd_, w->first);
            w = wds_.erase(w);
        } else {
            ++w;
        }
    }
}

// The kernel keeps descriptors across a rename, so only their paths change: a move from /a/x to
// /b/y turns /a/x/z into /b/y/z, under the destination's top.
void FolderWatchEngine::MoveTree(const std::string& from, const std::string& to, const std::string& top) {
    for (auto& [wd, w] : wds_)
        if (InFolder(w.dir, from)) {
            w.dir = to + w.dir.substr(from.size());
            w.top = top;
        }
}

// A top already re-walking returns early, so one error line is logged per top; the first re-walk
// is due one period later, 300 s by default.
void FolderWatchEngine::FallBackToRewalk(const std::string& folder, const std::string& cause, const char* limitName,
                                         long limit) {
    auto it = tops_.find(folder);
    if (it == tops_.end() || it->second.rewalk) return;
    UnwatchTop(folder);
    it->second.rewalk = true;
    it->second.nextRewalk = clock_() + options_.rewalkSeconds * 1000;
    std::string line = "Cannot watch folder changes (" + cause;
    if (limitName) line += ", fs.inotify." + std::string(limitName) + " = " + std::to_string(limit);
    line += "): [" + folder + "] is re-indexed every " + std::to_string(options_.rewalkSeconds) + " s instead.";
    log_(true, line);
}

void FolderWatchEngine::Change(const std::string& top, int action, const std::string& path) {
    auto it = tops_.find(top);
    if (it == tops_.end()) return;
    char when[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) strftime(when, sizeof when, "%Y/%m/%d %X", &local);
    log_(false, std::string(when) + " " + ChangeActionName(action) + " \t " + path);
    // Each accepted change pushes the deadline to now plus quietMs, 5 s by default, so a burst is
    // re-indexed once it stops.
    if (it->second.pending.Record(action, path)) it->second.deadline = clock_() + options_.quietMs;
}

void FolderWatchEngine::Pump() {
    if (fd_ < 0) return;
    std::vector<os::InotifyEvent> events;
    // The queue is drained before handling, so a MOVED_FROM at the end of one read still meets its
    // MOVED_TO from the next.
    alignas(inotify_event) char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        std::vector<os::InotifyEvent> got = os::decodeInotifyEvents(buf, static_cast<size_t>(n));
        events.insert(events.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    }
    Handle(events);
}

void FolderWatchEngine::Handle(const std::vector<os::InotifyEvent>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        const os::InotifyEvent& e = events[i];
        if (e.mask & IN_Q_OVERFLOW) {
            // Changes were lost: each folder is walked again as a whole.
            for (auto& [folder, top] : tops_) {
                if (top.rewalk) continue;
                log_(true, "Folder change queue overflowed: [" + folder + "] is re-indexed.");
                // Recording the top itself widens the pending target to the whole folder.
                Change(folder, kChangeModified, folder);
            }
            continue;
        }
        auto w = wds_.find(e.wd);
        // Unknown descriptors, e.g. events queued before their watch was removed, are dropped.
        if (w == wds_.end()) continue;
        if (e.mask & IN_IGNORED) {  // the folder went, or its watch was removed
            wds_.erase(w);
            continue;
        }
        if (e.name.empty() || SkippedName(e.name)) continue;
        const std::string top = w->second.top;
        const std::string path = join(w->second.dir, e.name);
        const bool dir = e.mask & IN_ISDIR;
        if (e.mask & IN_MOVED_FROM) {
            // Its pair, when it moved within what is watched, comes right after it.
            const os::InotifyEvent* to = nullptr;
            // Pairs only with the very next event of the same cookie in a watched folder;
            // otherwise the move left the watched trees and counts as a removal.
            if (i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) && events[i + 1].cookie == e.cookie &&
                wds_.count(events[i + 1].wd) && !SkippedName(events[i + 1].name))
                to = &events[++i];
            if (!to) {
                if (dir) UnwatchTree(path);
                Change(top, kChangeRemoved, path);
                continue;
            }
            const Watch& tw = wds_.at(to->wd);
            const std::string newTop = tw.top;
            const std::string newPath = join(tw.dir, to->name);
            // Within one top the move is a rename pair; between tops it is a removal plus an
            // addition so each top re-indexes its own side.
            if (dir) MoveTree(path, newPath, newTop);
            if (newTop == top) {
                Change(top, kChangeRenamedFrom, path);
                Change(top, kChangeRenamedTo, newPath);
            } else {
                Change(top, kChangeRemoved, path);
                Change(newTop, kChangeAdded, newPath);
            }
            continue;
        }
        if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
            Change(top, kChangeAdded, path);
            // A folder created or moved in gets watches at once, and scanning records what arrived
            // before them; a re-walking top gets none.
            if (dir && !tops_.at(top).rewalk) WatchTree(top, path, true);
        } else if (e.mask & IN_DELETE) {
            Change(top, kChangeRemoved, path);
        } else if (e.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
            Change(top, kChangeModified, path);
        }
    }
}

std::vector<std::string> FolderWatchEngine::Tick() {
    std::vector<std::string> out;
    const int64_t now = clock_();
    for (auto& [folder, top] : tops_) {
        // The deadline is cleared before asking the record, so one left open for a file still
        // being written waits for its next change to set a new deadline.
        if (top.deadline >= 0 && top.deadline <= now) {
            top.deadline = -1;
            if (auto target = top.pending.QuietPeriodEnded(probe_)) out.push_back(*target);
        }
        if (top.rewalk && top.nextRewalk <= now) {
            // Rescheduled from now, not from the missed time.
            top.nextRewalk = now + options_.rewalkSeconds * 1000;
            out.push_back(folder);
        }
    }
    return out;
}

// The earliest pending time across tops, negatives skipped: deadlines 8000 and 2000 give 2000;
// none gives -1.
int64_t FolderWatchEngine::NextDeadline() const {
    int64_t next = -1;
    for (const auto& [folder, top] : tops_) {
        for (int64_t t : {top.deadline, top.rewalk ? top.nextRewalk : int64_t(-1)})
            if (t >= 0 && (next < 0 || t < next)) next = t;
    }
    return next;
}

}  // namespace ctl
