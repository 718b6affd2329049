// The power side of the watch, through logind on the system bus (Qt DBus,
// in power_watch.cc alone):
//  - while the server is meant to run, a "block" inhibitor lock on "sleep",
//    so the computer does not suspend under its clients;
//  - keeping awake for active clients: a "block" lock on "idle", taken and
//    let go as the minute check says;
//  - PrepareForSleep(true) (a suspend that goes ahead all the same, forced
//    by root) logs "----- The system will be suspend. -----"; PrepareForSleep
//    (false) with the server meant to run calls `resumed`, so the controller
//    stops and starts the server as after a resume;
//  - Reboot, when the owner chose to restart the computer (a server left
//    from an earlier run could not be ended).
// Without logind (no system bus, no login1 service) this is logged once and
// every call does nothing: the rest of the program runs as before.
//
// Lives in the thread of the Qt event loop that delivers the bus's signals
// (the controller's); the calls are made from that thread only.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace ctl {

class CLogger;

class PowerWatch {
public:
    struct Hooks {
        CLogger* log = nullptr;
        std::function<void()> resumed;
        // A bus address to use instead of the system bus (tests).
        std::string busAddress;
    };
    explicit PowerWatch(Hooks hooks);
    ~PowerWatch();
    PowerWatch(const PowerWatch&) = delete;
    PowerWatch& operator=(const PowerWatch&) = delete;

    // logind answered on the bus.
    bool available() const;
    // The running flag: held off sleep while set.
    void SetRunning(bool running);
    // Keep the computer from going idle (true) or let it (false).
    void SetKeepAwake(bool keep);
    bool holdsSleepLock() const;
    bool holdsIdleLock() const;
    // Asks logind to restart the computer (interactive: polkit may ask the
    // owner to authenticate). Does not wait: logind's answer is logged when
    // it comes. False when there is no logind to ask.
    bool Reboot();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ctl
