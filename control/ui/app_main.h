// The control application proper (window or headless), behind the command
// line of control/cli: this header keeps Qt out of that program's own unit.
#pragma once
#include <string>

namespace ctl {

struct AppArgs {
    bool headless = false;
    std::string screenshot;    // --screenshot FILE
    std::string ctl;           // --ctl WORD: to the running instance
    int delayMinutes = 0;      // -delay N
    int offlineRestartAfter = 180;
    std::string workDir, cloudBase, caFile, updateBase;
    std::string version;
    std::string commandLine;   // for the log's first line
};

// Runs until the program quits; its exit status.
int RunApplication(int argc, char** argv, const AppArgs& args);

}  // namespace ctl
