// The registration server's invitation mail: jsivt, and mailInvite, which
// the received-shares side calls too. One invitation at a time
// (vxInviteMutex): they share the file invite.dat.
#pragma once
#include <string>
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& inviteCommands();

// Writes invite.dat (every value %W-encoded) and runs sbin/doinvite.sh under
// vxInviteMutex; logs "invite,to=..." at level 2. 0 when the script
// succeeded, else -1 (logged "e,mail,...").
int mailInvite(const std::string& invitee, const std::string& shareName, const std::string& message,
               const std::string& invitor, const std::string& first, const std::string& last);

// The lines of invite.dat.
std::string inviteDat(const std::string& invitee, const std::string& shareName, const std::string& message,
                      const std::string& invitor, const std::string& first, const std::string& last);
