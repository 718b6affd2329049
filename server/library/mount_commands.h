// The volume commands: jmnt, jumt, jvol.
#pragma once
#include "command.h"

const std::vector<CommandImpl>& mountCommands();
