/*
 * Runs work on detached, named threads, plus three services built on them. pAssignThread parks its
 * thread on a shared gate until the handle is released, or lets it exit unused if the handle is
 * destroyed first. Registered gc callbacks run on one thread at a set interval, and timers fire
 * from one thread that walks a deadline-ordered queue. Each service keeps singleton state that is
 * never freed, and starts its thread on first use.
 */
#include "jobs.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "log.h"

namespace {

void nameThisThread(const char* name) {
    // Kernel thread names hold 15 characters plus the terminator; longer names are cut.
    char shortName[16] = {};
    snprintf(shortName, sizeof shortName, "%s", name ? name : "job");
    pthread_setname_np(pthread_self(), shortName);
}

bool startThread(std::function<void()> body, const char* name) {
    try {
        // The name is copied into a std::string because the caller's pointer may not outlive the
        // thread.
        std::thread([body = std::move(body), n = std::string(name ? name : "job")] {
            nameThisThread(n.c_str());
            body();
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        plog(1, "e,job,start,%s,%s", name ? name : "", e.what());
        return false;
    }
}

// The start gate shared by a waiting thread and the handle given out.
class StartGate {
public:
    void release() { settle(kReleased); }
    void abandon() { settle(kAbandoned); }
    // Blocks until released (true) or abandoned (false).
    bool waitForStart() {
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait(l, [this] { return state_ != kWaiting; });
        return state_ == kReleased;
    }

private:
    enum State { kWaiting, kReleased, kAbandoned };
    // Only the first settle counts: release after abandon, or abandon after release, leaves the
    // state unchanged.
    void settle(State to) {
        std::lock_guard<std::mutex> l(mutex_);
        if (state_ == kWaiting) state_ = to;
        cv_.notify_all();
    }
    State state_ = kWaiting;
    std::mutex mutex_;
    std::condition_variable cv_;
};

class AssignedThread : public PAssignedThread {
public:
    explicit AssignedThread(std::shared_ptr<StartGate> gate) : gate_(std::move(gate)) {}
    // Dropping the handle without release lets the waiting thread return without calling fn; after
    // release it changes nothing.
    ~AssignedThread() override { gate_->abandon(); }
    void release() override { gate_->release(); }

private:
    std::shared_ptr<StartGate> gate_;
};

struct GCState {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> callbacks;
    std::chrono::milliseconds interval{60000};
    bool started = false;
};

GCState& gc() {
    static auto* s = new GCState();
    return *s;
}

}  // namespace

bool pDispatchJob(std::function<void()> fn, const char* name) {
    return startThread(std::move(fn), name);
}

bool pDispatchJob(void (*fn)(void*), void* arg, const char* name) {
    return startThread([fn, arg] { fn(arg); }, name);
}

std::shared_ptr<PAssignedThread> pAssignThread(std::function<void()> fn, const char* name) {
    auto gate = std::make_shared<StartGate>();
    bool ok = startThread(
        [gate, fn = std::move(fn)] {
            if (gate->waitForStart()) fn();
        },
        name);
    if (!ok) return nullptr;
    return std::make_shared<AssignedThread>(gate);
}

void pGCSetInterval(std::chrono::milliseconds interval) {
    auto& s = gc();
    std::lock_guard<std::mutex> l(s.mutex);
    s.interval = interval;
    s.cv.notify_all();
}

void pGCRunNow() {
    std::vector<std::function<void()>> copy;
    {
        auto& s = gc();
        std::lock_guard<std::mutex> l(s.mutex);
        // Callbacks are copied under the lock and run outside it, so one may call pGCStuff without
        // deadlock; ones added meanwhile run on the next pass.
        copy = s.callbacks;
    }
    for (auto& fn : copy) fn();
}

void pGCStuff(int, std::function<void()> fn) {
    auto& s = gc();
    std::lock_guard<std::mutex> l(s.mutex);
    s.callbacks.push_back(std::move(fn));
    if (s.started) return;
    s.started = true;
    startThread(
        [] {
            auto& st = gc();
            while (true) {
                {
                    std::unique_lock<std::mutex> l(st.mutex);
                    // Any wakeup ends the wait, including the notify from pGCSetInterval, so
                    // setting a new interval also triggers an immediate pass.
                    st.cv.wait_for(l, st.interval);
                }
                pGCRunNow();
            }
        },
        "gc");
}

// Timers ---------------------------------------------------------------

struct PTimer {
    std::function<void()> fn;
    std::string name;
    uint64_t generation = 0;  // bumped on every reset/disable: stale entries are skipped
    bool armed = false;
};

namespace {

using Clock = std::chrono::steady_clock;

struct TimerState {
    std::mutex mutex;
    std::condition_variable cv;
    // deadline -> (timer, generation at arming)
    std::multimap<Clock::time_point, std::pair<std::weak_ptr<PTimer>, uint64_t>> queue;
    bool started = false;
};

TimerState& timers() {
    static auto* s = new TimerState();
    return *s;
}

void timerLoop() {
    auto& s = timers();
    std::unique_lock<std::mutex> l(s.mutex);
    while (true) {
        if (s.queue.empty()) {
            s.cv.wait(l);
            continue;
        }
        auto first = s.queue.begin();
        if (Clock::now() < first->first) {
            s.cv.wait_until(l, first->first);
            continue;
        }
        auto entry = first->second;
        s.queue.erase(first);
        auto t = entry.first.lock();
        // Stale entries are dropped: a reset at generation 1 for 5 s, then at generation 2 for 1
        // s, fires once at 1 s, and the 5 s entry fails the generation check.
        if (!t || !t->armed || t->generation != entry.second) continue;
        // Cleared before the call, so a reset inside the callback leaves the timer armed.
        t->armed = false;
        auto fn = t->fn;
        l.unlock();
        fn();  // outside the lock, so the callback may reset its own timer
        l.lock();
    }
}

}  // namespace

PTimerHandle ptimerCreate_(std::function<void()> fn, const char* name) {
    auto t = std::make_shared<PTimer>();
    t->fn = std::move(fn);
    t->name = name ? name : "timer";
    auto& s = timers();
    std::lock_guard<std::mutex> l(s.mutex);
    // Stores the result of startThread, so a failed start is tried again on the next create.
    if (!s.started) s.started = startThread(timerLoop, "timers");
    return t;
}

void ptimerReset_(const PTimerHandle& t, std::chrono::milliseconds delay) {
    if (!t) return;
    auto& s = timers();
    std::lock_guard<std::mutex> l(s.mutex);
    ++t->generation;
    t->armed = true;
    // The queue holds a weak_ptr, so it never keeps a timer alive; a delay of zero or less fires
    // on the loop's next pass.
    s.queue.emplace(Clock::now() + delay, std::make_pair(std::weak_ptr<PTimer>(t), t->generation));
    s.cv.notify_all();
}

void ptimerDisable(const PTimerHandle& t) {
    if (!t) return;
    auto& s = timers();
    std::lock_guard<std::mutex> l(s.mutex);
    ++t->generation;
    // The queued entry stays until its deadline and is then skipped for its stale generation.
    t->armed = false;
}

bool ptimerArmed(const PTimerHandle& t) {
    if (!t) return false;
    auto& s = timers();
    std::lock_guard<std::mutex> l(s.mutex);
    return t->armed;
}
