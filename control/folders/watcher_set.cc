/*
 * Runs the folder engine on a thread of its own behind one mutex: public calls lock it to change
 * the watches, while the thread waits in poll on a wake eventfd, a deadline timerfd and the
 * inotify descriptor, then pumps events and collects due paths under the lock. Each due path goes
 * to the sink after the lock is released; one under the library-file folder first has that file's
 * modification time compared with the last one seen.
 */
#include "watcher_set.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include <json/value.h>

#include "file_calls.h"
#include "folder_paths.h"
#include "logger.h"

namespace ctl {

// Nothing is logged when no logger exists.
void WatchSink::Log(bool error, const std::string& line) {
    if (CLogger* log = Logger()) error ? log->LogError(line) : log->LogNormal(line);
}

// The first name comes back when neither file exists.
std::string ITunesLibraryFile(const std::string& folder) {
    std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::string first = base + "iTunes Music Library.xml";
    if (os::lstatFile(first).exists) return first;
    std::string second = base + "iTunes Library.xml";
    return os::lstatFile(second).exists ? second : first;
}

// A positive integer, or a string starting with one ("600" gives 600); anything else, zero and
// negatives included, gives 300.
int64_t WatchRewalkSeconds(const Json::Value& others) {
    const Json::Value& v = others.isObject() ? others["watchRewalkSeconds"] : Json::Value::nullSingleton();
    if (v.isIntegral() && v.asInt64() > 0) return v.asInt64();
    if (v.isString()) {
        try {
            long long n = std::stoll(v.asString());
            if (n > 0) return n;
        } catch (...) {
        }
    }
    return 300;
}

WatcherSet::WatcherSet(WatchSink& sink, WatchOptions options, os::Inotify& calls)
    : sink_(sink),
      engine_([this](bool error, const std::string& line) { sink_.Log(error, line); }, options, calls, SteadyMs) {
    // Non-blocking, so Run's reads never stall; the thread starts only once both exist, and a
    // failed call leaves -1, which poll ignores.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

WatcherSet::~WatcherSet() {
    // Watches go first; stop_ is then set under the lock and the thread woken, so it leaves poll
    // and returns before the descriptors close.
    RemoveAllWatches();
    {
        std::lock_guard<std::mutex> l(mutex_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (timerFd_ >= 0) ::close(timerFd_);
}

void WatcherSet::Wake() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void WatcherSet::AddWatch(const std::string& folder) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        engine_.Add(folder);
    }
    Wake();  // the descriptor may be new, and a re-walk period may have begun
}

void WatcherSet::RemoveWatch(const std::string& folder) {
    std::lock_guard<std::mutex> l(mutex_);
    engine_.Remove(folder);
}

void WatcherSet::RemoveAllWatches() {
    std::lock_guard<std::mutex> l(mutex_);
    engine_.RemoveAll();
}

bool WatcherSet::Watching(const std::string& folder) {
    std::lock_guard<std::mutex> l(mutex_);
    return engine_.Watching(folder);
}

bool WatcherSet::Rewalking(const std::string& folder) {
    std::lock_guard<std::mutex> l(mutex_);
    return engine_.Rewalking(folder);
}

bool WatcherSet::SetITunesFolder(const std::string& folder) {
    std::lock_guard<std::mutex> l(mutex_);
    // Taking the time now means the first change under the folder counts only if the file changed
    // since it was set.
    if (folder == itunesFolder_) return false;
    itunesFolder_ = folder;
    itunesTime_ = os::lstatFile(ITunesLibraryFile(folder)).mtime;
    return true;
}

std::string WatcherSet::GetITunesLibraryPath() {
    std::lock_guard<std::mutex> l(mutex_);
    return itunesFolder_.empty() ? std::string() : ITunesLibraryFile(itunesFolder_);
}

void WatcherSet::Send(const std::string& path) {
    bool itunesChanged = false;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (!itunesFolder_.empty() && InFolder(path, itunesFolder_)) {
            time_t t = os::lstatFile(ITunesLibraryFile(itunesFolder_)).mtime;
            if (t != itunesTime_) {
                itunesTime_ = t;
                itunesChanged = true;
            }
        }
    }
    if (itunesChanged) sink_.ITunesLibraryChanged();
    sink_.Reindex(path);
}

// The next deadline goes to a timer descriptor (same clock as SteadyMs):
// poll's own timeout may end late by a thousandth of its length, 5 ms on a
// quiet period. Without one, poll's timeout stands in.
int WatcherSet::ArmTimer(int64_t next) {
    if (timerFd_ >= 0) {
        itimerspec at{};
        if (next >= 0) {
            // Zero would disarm it: a deadline at the clock's start is long past anyway.
            at.it_value.tv_sec = static_cast<time_t>(next / 1000);
            // A deadline of 12345 ms becomes 12 s and 345000000 ns on the monotonic clock.
            at.it_value.tv_nsec = static_cast<long>(next % 1000) * 1000000 + (next == 0 ? 1 : 0);
        }
        // Once settime succeeds poll waits with no timeout; otherwise it gets the milliseconds
        // left, never negative.
        if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &at, nullptr) == 0) return -1;
    }
    return next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - SteadyMs()));
}

void WatcherSet::Run() {
    for (;;) {
        int fd;
        int timeout;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (stop_) return;
            fd = engine_.fd();
            timeout = ArmTimer(engine_.NextDeadline());
        }
        // With no inotify descriptor only the first two entries are polled.
        pollfd p[3] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(p, fd >= 0 ? 3 : 2, timeout);
        uint64_t n;
        // Reading the counters back to zero keeps poll from returning at once next time.
        if (p[0].revents & POLLIN) (void)!::read(wakeFd_, &n, sizeof n);
        if (p[1].revents & POLLIN) (void)!::read(timerFd_, &n, sizeof n);
        std::vector<std::string> due;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (stop_) return;
            engine_.Pump();
            due = engine_.Tick();
        }
        // Outside the lock, so a sink calling back into this set cannot deadlock.
        for (const std::string& path : due) Send(path);
    }
}

}  // namespace ctl
