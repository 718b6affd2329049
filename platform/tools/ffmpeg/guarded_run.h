// Children of the front die with it. The front starts each program through a
// second copy of itself that asks the kernel to kill it when the front ends
// and then becomes the program, so a front killed by a time limit (SIGKILL,
// no chance to clean up) never leaves an encoder or ffprobe running.
#pragma once
#include <string>
#include <vector>

#include "process.h"

namespace fffront {

// Set in the environment of that second copy: the front's process id.
inline constexpr const char* kParentEnv = "BRENLA_FFMPEG_FRONT_PARENT";

// When this process is such a copy: arm the parent-death signal and exec
// argv[1] with argv[1..]. Returns only on failure (exit code to use), or -1
// when this process is not a copy.
int execIfGuardedChild(int argc, char** argv);

// os::Process::start / os::runProcess of `argv` through the guard.
os::Process startGuarded(const std::vector<std::string>& argv, os::RunOptions opts,
                         std::string* error);
os::ProcessResult runGuarded(const std::vector<std::string>& argv, os::RunOptions opts);

}  // namespace fffront
