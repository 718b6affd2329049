// What the controller does for each code of the network and power message,
// after the server ended, and at a start by the owner: decided here as
// data, carried out by the controller in the order of the fields.
#pragma once
#include <string>

namespace ctl {

struct NetworkActions {
    bool keepAwake = false;     // keep the computer awake once
    bool clearRunning = false;  // clear the running flag (before anything stops)
    int setMode = -1;           // network mode to set first, -1: none
    bool stopSequence = false;  // the main window's stop sequence (stops the server)
    bool setRunning = false;    // set the running flag
    bool startServer = false;   // a new ServerStartProc run
    int trayState = -1;         // TrayState to show, -1: none
    std::string trayText;
};

// Code 0-5 of the network message with its second value, given the running
// flag. Unknown codes do nothing.
NetworkActions ActionsForNetworkCode(int code, int value, bool running);

// After the server process ended. `running`: the running flag when it ended
// (set: a crash); `reachable`: the account service answered; `lanOnly`: the
// owner uses the server on the local network only, so a crash restarts at
// once without waiting for the service.
NetworkActions ActionsAfterServerEnd(bool running, bool reachable, bool lanOnly);

// Whether the owner's start goes ahead: not without an Internet connection,
// unless the server is used on the local network only.
bool StartAllowed(bool internetConnected, bool lanOnly);

}  // namespace ctl
