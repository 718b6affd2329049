// The rules of the server's life as the control application runs it, kept
// apart from threads and windows so that they can be tried on their own: the
// show directive of vx.cnf, "-delay N" on the command line, what an end of
// the server leads to, and how soon a server that keeps crashing is started
// again.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace ctl {

// "#show 1": console visible, debug off; "#show 2": hidden, debug on;
// "#show 3": visible, debug on. The first such line counts; without one the
// console is hidden and the debug mode stays as it was (debug = -1).
struct ShowDirective {
    bool visible = false;
    int debug = -1;
};
ShowDirective ReadShowDirective(const std::string& cnfPath);

// Takes "-delay N" (minutes, 0 to 1440) out of `args`, wherever it stands.
// False with *why when the number is missing or no number; *minutes is 0
// without the option.
bool TakeDelayOption(std::vector<std::string>* args, int* minutes, std::string* why);

// What the end of the server process leads to.
enum class EndAction {
    kStop,            // it was meant to end: the stop sequence, no network watch
    kRestart,         // a crash: start it again
    kWaitForNetwork,  // a crash without the account service in reach: wait for it
};
// `running`: the running flag when it ended; `reachable`: the account
// service answered after the end; `lanOnly`: no account service is used,
// so its reach does not matter.
EndAction ActionOnServerEnd(bool running, bool reachable, bool lanOnly);

// How long to wait before a crash restart. A server that ran a minute or more
// before it crashed starts again at once; one that keeps crashing sooner
// waits 5 s, then 10, 20 ... up to 5 minutes, so a server that cannot stay
// up does not spin.
class CrashPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kStableRun{60};
    static constexpr std::chrono::seconds kFirstWait{5};
    static constexpr std::chrono::seconds kLongestWait{300};

    std::chrono::seconds OnCrash(Clock::time_point startedAt, Clock::time_point now);
    int quickCrashes() const { return quick_; }

private:
    int quick_ = 0;
};

// Sets the server's certificate files in `folder` to what they hold: the
// key (u.key.pem) for the owner only, the certificate (u.cert.pem) readable
// by all. Missing files are left alone.
void SetCertificateModes(const std::string& folder);

}  // namespace ctl
