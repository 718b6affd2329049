// The indexer's commands: jix (walk a folder again) and ji1 (index one file now).
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& indexCommands();
