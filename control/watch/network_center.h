// CNetworkCenter: while the server is meant to run, it watches the
// network. Mode 1 watches for the computer coming back with a new address
// after a long loss (then the server restarts: code 3); mode 2 waits, with a
// growing back-off, until the computer is connected and the account service
// answers (then the server starts again: code 2); mode 0 stops both.
//
// The rules are plain classes and functions on injected time, network and
// sleeps, so tests drive them without threads; CNetworkCenter runs them on
// its two worker threads. Workers never wait on the controller: codes go
// out through Deps::post, which must not block.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_watch.h"

namespace ctl {

class CLogger;

// The codes of the network and power message, handled by the controller.
enum class NetCode : int {
    kKeepAwake = 0,     // with a second value below 30: keep the computer awake once
    kStop = 1,          // if running: clear the running flag, stop sequence
    kStartAgain = 2,    // if not running: set the running flag, start (connectivity is back)
    kRestart = 3,       // stop and start again (new address after a long loss)
    kTrayReady = 4,     // tray state 4
    kTrayStopped = 5,   // tray state 0, "Stopped"
};

using SteadyTime = std::chrono::steady_clock::time_point;

// The rule of the switch watch. The loss of connection is remembered from
// its first moment; its length runs until the computer is online again (a
// default route and an address). A later change of the address restarts the
// server when that loss lasted longer than `after`; every change of address
// ends the remembered loss, so one loss restarts at most once.
class SwitchRule {
public:
    explicit SwitchRule(std::chrono::seconds after) : after_(after) {}
    // The state when the watch begins (offline then counts as a loss from now).
    void Start(const os::NetSnapshot& s, SteadyTime now);
    // A change. True: restart the server.
    bool Change(const os::NetSnapshot& s, SteadyTime now);

    const std::string& address() const { return address_; }
    // How long the last loss lasted (so far, while it lasts); 0 for none.
    std::chrono::seconds lossLength(SteadyTime now) const;

private:
    std::chrono::seconds after_;
    std::string address_;
    std::optional<SteadyTime> lostSince_, backAt_;
};

// The back-off of the connectivity wait: try n (from 0) waits the n % 7-th
// of 5, 10, 20, 40, 80, 160, 320 s, plus `randomSeconds` % 10 seconds.
std::chrono::milliseconds BackoffWait(int tryNumber, int randomSeconds);

// Waits until connected() and reachable() both hold, sleeping BackoffWait
// between tries. reachable() is not asked while disconnected. sleep returns
// false when the wait is to end (the mode changed): then false.
bool WaitForConnectivity(const std::function<bool()>& connected, const std::function<bool()>& reachable,
                         const std::function<bool(std::chrono::milliseconds)>& sleep, const std::function<int()>& random);

class CNetworkCenter {
public:
    enum Mode { kOff = 0, kWatchSwitch = 1, kWaitConnectivity = 2 };

    struct Deps {
        CLogger* log = nullptr;
        std::function<void(int code)> post;                          // never blocks
        std::function<std::unique_ptr<os::NetworkWatch>()> openWatch;  // default: netlink
        std::function<bool()> connected;                              // default: a default route on an up link
        std::function<bool()> reachable;                              // TestCloudReachable
        std::function<SteadyTime()> now;                              // default: the steady clock
        std::function<int()> random;                                  // default: a generator seeded by the time
        std::chrono::seconds offlineRestartAfter{180};
        // LAN-only use needs no account service: the connectivity wait ends at once.
        bool lanOnly = false;
    };

    explicit CNetworkCenter(Deps deps);
    // Mode 0, and every worker joined.
    ~CNetworkCenter();
    CNetworkCenter(const CNetworkCenter&) = delete;
    CNetworkCenter& operator=(const CNetworkCenter&) = delete;

    // 0, 1 or 2 (others are ignored). A worker of the kind being replaced is
    // told to stop and posts nothing after this returns; it is joined when it
    // has ended (at the next mode change, or in the destructor), so a
    // reachability test in progress never holds up the caller.
    void SetMode(int mode);
    int mode() const;
    void setLanOnly(bool lanOnly);

private:
    struct Worker;
    void StopWorker(std::shared_ptr<Worker>& w);
    void ReapRetired(bool all);
    void RunSwitch(std::shared_ptr<Worker> w, std::unique_ptr<os::NetworkWatch> watch);
    void RunCheck(std::shared_ptr<Worker> w);

    Deps deps_;
    mutable std::mutex mutex_;
    int mode_ = kOff;
    std::shared_ptr<Worker> switch_, check_;
    std::vector<std::shared_ptr<Worker>> retired_;
};

}  // namespace ctl
