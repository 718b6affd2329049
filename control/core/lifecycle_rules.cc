/*
 * Reads the show directive from vx.cnf, takes "-delay" out of the arguments, picks the action on a
 * server end and paces crash restarts. Each is a plain function of its inputs, except CrashPacer,
 * which keeps a count of quick crashes between calls.
 */
#include "lifecycle_rules.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace ctl {

ShowDirective ReadShowDirective(const std::string& cnfPath) {
    ShowDirective d;
    std::ifstream in(cnfPath);
    std::string line;
    while (std::getline(in, line)) {
        // Strips a trailing '\r', so files with Windows line endings match too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "#show 1") return {true, 0};
        if (line == "#show 2") return {false, 1};
        if (line == "#show 3") return {true, 1};
    }
    return d;
}

bool TakeDelayOption(std::vector<std::string>* args, int* minutes, std::string* why) {
    *minutes = 0;
    for (size_t i = 0; i < args->size(); ++i) {
        if ((*args)[i] != "-delay") continue;
        if (i + 1 >= args->size()) {
            *why = "-delay needs a number of minutes";
            return false;
        }
        const std::string& n = (*args)[i + 1];
        // The limit of four digits keeps stoi from overflowing before the 1440 check; "01440" is
        // rejected by its length.
        if (n.empty() || n.size() > 4 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(n) > 1440) {
            *why = "-delay needs a number of minutes from 0 to 1440, not " + n;
            return false;
        }
        *minutes = std::stoi(n);
        // Only the first "-delay" and its number are removed; any later one stays in args.
        args->erase(args->begin() + static_cast<long>(i), args->begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

EndAction ActionOnServerEnd(bool running, bool reachable, bool lanOnly) {
    if (!running) return EndAction::kStop;
    // With lanOnly, a crash restarts whatever the reach of the account service.
    return reachable || lanOnly ? EndAction::kRestart : EndAction::kWaitForNetwork;
}

std::chrono::seconds CrashPacer::OnCrash(Clock::time_point startedAt, Clock::time_point now) {
    // A run of 60 s or more resets the count. The waits are then 0 s, 5, 10, 20, 40, 80, 160, and
    // the seventh quick crash gives 320, which is capped to 300.
    if (now - startedAt >= kStableRun) quick_ = 0;
    int n = quick_++;
    if (n == 0) return std::chrono::seconds(0);
    auto wait = kFirstWait;
    for (int i = 1; i < n && wait < kLongestWait; ++i) wait *= 2;
    return std::min(wait, kLongestWait);
}

// chmod results are ignored, so a missing file is skipped.
void SetCertificateModes(const std::string& folder) {
    ::chmod((folder + "/u.key.pem").c_str(), 0600);
    ::chmod((folder + "/u.cert.pem").c_str(), 0644);
}

}  // namespace ctl
