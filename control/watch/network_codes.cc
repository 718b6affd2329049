/*
 * Turns the codes of the network and power message, and the end of a server process, into
 * NetworkActions records that the controller carries out; nothing here acts by itself. Each
 * function starts from a default record, which does nothing, and sets only the fields its case
 * needs.
 */
#include "network_codes.h"

#include "network_center.h"

namespace ctl {

NetworkActions ActionsForNetworkCode(int code, int value, bool running) {
    NetworkActions a;
    switch (code) {
    case int(NetCode::kKeepAwake):
        // A second value below 30 asks to keep awake once: 12 sets keepAwake, while 30 or 45 leave
        // the record empty.
        a.keepAwake = value < 30;
        break;
    case int(NetCode::kStop):
        if (running) {
            a.clearRunning = true;
            a.stopSequence = true;
        }
        break;
    case int(NetCode::kStartAgain):
        if (!running) {
            a.setRunning = true;
            a.startServer = true;
        }
        break;
    // Restart does not depend on the running flag. It clears the flag, sets the mode off, stops,
    // then sets the flag again and starts a new server, in the order of the fields.
    case int(NetCode::kRestart):
        a.clearRunning = true;
        a.setMode = CNetworkCenter::kOff;
        a.stopSequence = true;
        a.setRunning = true;
        a.startServer = true;
        break;
    case int(NetCode::kTrayReady):
        a.trayState = 4;
        break;
    case int(NetCode::kTrayStopped):
        a.trayState = 0;
        a.trayText = "Stopped";
        break;
    default:
        break;
    }
    return a;
}

NetworkActions ActionsAfterServerEnd(bool running, bool reachable, bool lanOnly) {
    NetworkActions a;
    if (!running) {
        a.setMode = CNetworkCenter::kOff;
        a.stopSequence = true;
    } else if (reachable || lanOnly) {
        a.startServer = true;  // the running flag stays set
    } else {
        a.setMode = CNetworkCenter::kWaitConnectivity;
        a.stopSequence = true;
    }
    return a;
}

bool StartAllowed(bool internetConnected, bool lanOnly) { return internetConnected || lanOnly; }

}  // namespace ctl
