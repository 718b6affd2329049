// The registration server's registry of iOS devices (table iosd of vxDB) and
// the task that tells a recipient's devices about a new share: jrd (also
// registered as jrdL), jdd, jld, queueNotifyIOSD and the job
// "notifyIOSDTask", which runs sbin/iosnotify.sh once per distinct push
// token of the recipient.
//
// Role values: "mainServer" 3 keeps no device rows of its own (jdd and jld
// do nothing, the task finds no devices).
#pragma once
#include <string>
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& deviceCommands();

// Registration server only: makes iosd and the queue iosn (temporary), starts
// the notification task (stopped by the framework's clean-up) and adds the
// console command iosnotify. Requires vxDB.
void initIOSD();

// Queues a notification for the recipient's devices and wakes the task once.
// Any text may come from any home server: it is bound, never formatted in.
void queueNotifyIOSD(const std::string& recipient, const std::string& sharer, const std::string& first,
                     const std::string& last, const std::string& shareName, const std::string& message);

struct IOSNotice {
    std::string recipient, sharer, first, last, shareName, message;
};
struct IOSDevice {
    std::string id, token;
    uint32_t mode = 0;
};
// The lines of iosnotify.dat for one device, every value %W-encoded; names
// are cut first (127 bytes for user names, 63 for first and last name) and
// the encoded share name and message at 767 and 6143 characters.
std::string iosNotifyDat(const IOSNotice& n, const IOSDevice& d);
