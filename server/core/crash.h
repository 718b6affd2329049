// The process-wide crash filter: on a fatal signal or an uncaught exception
// print "vx-myfiles crashes!!!" and a backtrace, then end the process.
#pragma once

void installCrashHandler();
