/*
 * Implements the switch rule, the connectivity back-off and the centre that runs them on worker
 * threads. SetMode, under mutex_, retires the worker of the kind it replaces and starts a new one;
 * each worker owns a Worker block whose own mutex guards its stop flag, its wake-up and every
 * post, so a retired worker cannot post once StopWorker returns. Retired workers are joined later
 * by ReapRetired, outside mutex_, and always in the destructor.
 */
#include "network_center.h"

#include <condition_variable>
#include <random>

#include "logger.h"

namespace ctl {

namespace {

constexpr int kWaitsMs[] = {5000, 10000, 20000, 40000, 80000, 160000, 320000};

bool online(const os::NetSnapshot& s) { return s.connected && !s.address.empty(); }

}  // namespace

// ---- SwitchRule ---------------------------------------------------------------

void SwitchRule::Start(const os::NetSnapshot& s, SteadyTime now) {
    // A fresh start forgets any earlier loss.
    address_ = s.address;
    lostSince_.reset();
    backAt_.reset();
    if (!online(s)) lostSince_ = now;
}

bool SwitchRule::Change(const os::NetSnapshot& s, SteadyTime now) {
    if (!online(s)) {
        // A loss that already ended (backAt_ set) without an address change is replaced, so its
        // length is timed from this new moment.
        if (!lostSince_ || backAt_) {  // a new loss
            lostSince_ = now;
            backAt_.reset();
        }
        return false;
    }
    // Only the first online snapshot after a loss records its end; later ones keep it.
    if (lostSince_ && !backAt_) backAt_ = now;
    if (s.address == address_) return false;
    address_ = s.address;
    // With after_ 180 s, lost at t=0, back at t=200, new address at t=250: 200 > 180, restart.
    // Back at t=100: no restart. Both optionals are reset either way, so one loss restarts at most
    // once.
    bool restart = lostSince_ && *backAt_ - *lostSince_ > after_;
    lostSince_.reset();
    backAt_.reset();
    return restart;
}

std::chrono::seconds SwitchRule::lossLength(SteadyTime now) const {
    if (!lostSince_) return std::chrono::seconds(0);
    // While still offline, the loss is measured up to now.
    return std::chrono::duration_cast<std::chrono::seconds>((backAt_ ? *backAt_ : now) - *lostSince_);
}

// ---- The connectivity wait ----------------------------------------------------

std::chrono::milliseconds BackoffWait(int tryNumber, int randomSeconds) {
    // A negative try counts as try 0.
    int n = tryNumber < 0 ? 0 : tryNumber % 7;
    // Negative values are folded to 0..9 as well: BackoffWait(9, 23) gives 9 % 7 = 2, 20000 + 3000
    // = 23000 ms; randomSeconds -17 gives 7 s.
    int extra = randomSeconds < 0 ? -(randomSeconds % 10) : randomSeconds % 10;
    return std::chrono::milliseconds(kWaitsMs[n] + extra * 1000);
}

bool WaitForConnectivity(const std::function<bool()>& connected, const std::function<bool()>& reachable,
                         const std::function<bool(std::chrono::milliseconds)>& sleep,
                         const std::function<int()>& random) {
    for (int n = 0;; ++n) {
        if (connected() && reachable()) return true;
        if (!sleep(BackoffWait(n, random()))) return false;
        // 7000 is a multiple of 7, so the reset keeps the same sequence of waits while bounding n.
        if (n == 7 * 1000) n = 0;  // the cycle repeats; the counter never overflows
    }
}

// ---- CNetworkCenter -----------------------------------------------------------

struct CNetworkCenter::Worker {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool done = false;
    os::NetworkWatch* watch = nullptr;  // while the switch worker holds one
    std::thread thread;

    // False when told to stop.
    bool sleepFor(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> l(m);
        // wait_for with a predicate returns the predicate, true when stop was set, so this gives
        // false when stopped and true on a plain timeout.
        return !cv.wait_for(l, d, [&] { return stop; });
    }
    bool stopped() {
        std::lock_guard<std::mutex> l(m);
        return stop;
    }
    // Posting under the worker's lock: once StopWorker has returned, a
    // replaced worker cannot post any more.
    bool post(const std::function<void(int)>& fn, int code) {
        std::lock_guard<std::mutex> l(m);
        // stop is set under the same mutex in StopWorker, so a post either finishes before
        // StopWorker returns or is refused. fn runs with m held, which is why post must not block.
        if (stop) return false;
        if (fn) fn(code);
        return true;
    }
    void finish() {
        std::lock_guard<std::mutex> l(m);
        watch = nullptr;
        done = true;
    }
};

CNetworkCenter::CNetworkCenter(Deps deps) : deps_(std::move(deps)) {
    if (!deps_.openWatch) deps_.openWatch = [] {
        std::string error;
        return os::openNetlinkWatch(&error);
    };
    if (!deps_.connected) deps_.connected = [] { return online(os::currentNetwork()); };
    if (!deps_.reachable) deps_.reachable = [] { return false; };
    if (!deps_.now) deps_.now = [] { return std::chrono::steady_clock::now(); };
    if (!deps_.random) {
        // The generator sits behind shared pointers so every copy of the function draws from one
        // generator under one mutex; the mask keeps results non-negative.
        auto gen = std::make_shared<std::minstd_rand>(unsigned(std::chrono::system_clock::now().time_since_epoch().count()));
        auto genMutex = std::make_shared<std::mutex>();
        deps_.random = [gen, genMutex] {
            std::lock_guard<std::mutex> l(*genMutex);
            return int((*gen)() & 0x7fffffff);
        };
    }
}

CNetworkCenter::~CNetworkCenter() {
    // mutex_ is released before ReapRetired, which takes it itself; passing true joins every
    // retired worker whether done or not.
    std::unique_lock<std::mutex> l(mutex_);
    StopWorker(switch_);
    StopWorker(check_);
    l.unlock();
    ReapRetired(true);
}

int CNetworkCenter::mode() const {
    std::lock_guard<std::mutex> l(mutex_);
    return mode_;
}

void CNetworkCenter::setLanOnly(bool lanOnly) {
    std::lock_guard<std::mutex> l(mutex_);
    deps_.lanOnly = lanOnly;
}

void CNetworkCenter::StopWorker(std::shared_ptr<Worker>& w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> l(w->m);
        w->stop = true;
        if (w->watch) w->watch->wake();
    }
    w->cv.notify_all();
    // The thread is not joined here, so a worker blocked in a reachability test never holds up
    // SetMode.
    retired_.push_back(std::move(w));
    w.reset();
}

void CNetworkCenter::ReapRetired(bool all) {
    std::vector<std::shared_ptr<Worker>> toJoin;
    {
        std::lock_guard<std::mutex> l(mutex_);
        for (auto it = retired_.begin(); it != retired_.end();) {
            bool done;
            {
                std::lock_guard<std::mutex> wl((*it)->m);
                done = (*it)->done;
            }
            // Joining happens after mutex_ is let go, because a running RunCheck takes mutex_ to
            // read lanOnly.
            if (all || done) {
                toJoin.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : toJoin)
        if (w->thread.joinable()) w->thread.join();
}

void CNetworkCenter::SetMode(int mode) {
    // Out-of-range modes leave mode_ and both workers as they are.
    if (mode < kOff || mode > kWaitConnectivity) return;
    CLogger* log = deps_.log;
    {
        std::lock_guard<std::mutex> l(mutex_);
        mode_ = mode;
        if (mode == kOff) {
            if (log) log->LogNormal("----- Stop to Check network switch and stop check network. -----\n");
            StopWorker(switch_);
            StopWorker(check_);
        } else if (mode == kWatchSwitch) {
            if (log) log->LogNormal("----- Begin to Check network switch event. -----\n");
            StopWorker(switch_);
            auto watch = deps_.openWatch();
            // On failure switch_ stays empty while mode_ is still 1.
            if (!watch) {
                // As a failed registration did: no switch watch, the server runs on.
                if (log) log->LogError("The network switch watch cannot start (netlink unavailable).");
            } else {
                switch_ = std::make_shared<Worker>();
                // The raw pointer lets StopWorker wake a blocking wait; finish() clears it under m
                // before the watch, owned by RunSwitch, is destroyed.
                switch_->watch = watch.get();
                switch_->thread = std::thread(&CNetworkCenter::RunSwitch, this, switch_, std::move(watch));
            }
        } else {
            if (log) log->LogNormal("----- Begin to Check network connection. -----\n");
            StopWorker(check_);
            check_ = std::make_shared<Worker>();
            check_->thread = std::thread(&CNetworkCenter::RunCheck, this, check_);
        }
    }
    ReapRetired(false);
}

void CNetworkCenter::RunSwitch(std::shared_ptr<Worker> w, std::unique_ptr<os::NetworkWatch> watch) {
    CLogger* log = deps_.log;
    SwitchRule rule(deps_.offlineRestartAfter);
    os::NetSnapshot last = watch->current();
    rule.Start(last, deps_.now());
    if (log) log->LogNormal("Network: %s, host address %s.", last.connected ? "connected" : "not connected",
                            last.address.empty() ? "none" : last.address.c_str());
    // Unlike a thread that ends at the first change, the watch goes on: a
    // second loss after a change still restarts the server.
    while (!w->stopped()) {
        auto r = watch->wait(std::chrono::milliseconds(0));
        // kWoken comes from StopWorker's wake; the loop condition then sees stop.
        if (r == os::NetworkWatch::Wait::kWoken) continue;
        if (r == os::NetworkWatch::Wait::kFailed) {
            if (log) log->LogError("The network switch watch ended: netlink failed.");
            break;
        }
        os::NetSnapshot s = watch->current();
        // Repeated identical snapshots change nothing.
        if (s == last) continue;
        last = s;
        SteadyTime now = deps_.now();
        std::string before = rule.address();
        // Read before Change, which forgets the loss when the address changes.
        long long lost = rule.lossLength(now).count();
        bool restart = rule.Change(s, now);
        if (!s.connected) {
            if (log) log->LogNormal("Network: not connected.");
        } else if (rule.address() != before) {
            if (log) log->LogNormal("Network: host address %s (was %s) after %lld s offline%s.",
                                    rule.address().c_str(), before.empty() ? "none" : before.c_str(), lost,
                                    restart ? ": restart the service" : "");
            // post refuses once this worker has been told to stop.
            if (restart) w->post(deps_.post, int(NetCode::kRestart));
        }
    }
    w->finish();
}

void CNetworkCenter::RunCheck(std::shared_ptr<Worker> w) {
    bool lanOnly;
    {
        std::lock_guard<std::mutex> l(mutex_);
        lanOnly = deps_.lanOnly;
    }
    // With lanOnly the wait is skipped and the start is posted at once.
    bool back = lanOnly || WaitForConnectivity(
        deps_.connected, deps_.reachable, [&](std::chrono::milliseconds d) { return w->sleepFor(d); }, deps_.random);
    // A wait can succeed just as the mode changes, so stop is checked again before posting.
    if (back && !w->stopped()) {
        if (deps_.log) deps_.log->LogNormal("Need start service. %s:%d", "CNetworkCenter::CheckNetworkProc", __LINE__);
        w->post(deps_.post, int(NetCode::kStartAgain));
    }
    w->finish();
}

}  // namespace ctl
