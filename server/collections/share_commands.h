// The share commands of a home server: jsc (the cart), jss, jssg, jcs (make
// a share), jst (more recipients), jsd (fewer, or withdraw), jsl, jsq (list),
// and forme (the landing page of an invitation).
//
// Client text reaches the database only as bound values. Fields longer than
// the registration server reads are refused whole (-44) rather than cut.
// jcs, jst and jsd read and change a share within one hold of vxDBMutex;
// messages to the registration server go out after it is let go.
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& shareCommands();
// Test console: "session <user>" makes a session and prints its id.
void addShareTestCommands();
