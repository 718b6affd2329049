// File operations and uploads: the only code that writes into the owner's
// folders. Every name a client gives passes the name rule (names.h), every
// folder acted in lies inside its volume (confine.h), nothing is ever half
// written under a final name, and the index follows each change at once
// (index_follow.h).
#pragma once
#include <vector>

#include "command.h"

// jil, jwr, mup, jup, jmk, jrm, jrn, jcp, jlc, jtr, jsa, jsm.
const std::vector<CommandImpl>& fileCommands();
