// Last-resort report of a fault inside the tag library or this program.
#pragma once

namespace metapick {

// Installs handlers for fatal signals that print "metapick crashes!!!" on
// standard output, so the reading side sees why the output stopped, and end
// the process with kCrashExit. Call first thing in main.
void installCrashGuard();

// Prints the crash line and ends the process at once.
[[noreturn]] void reportCrash();

inline constexpr int kCrashExit = 2;

}  // namespace metapick
