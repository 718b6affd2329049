// Per-user preferences: jsp (read with a condition) and jwp (write one),
// kept in one table of vxDB per user, "p<user number>" (p text primary key,
// v text), made on first write.
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& prefsCommands();
