// The command table: every command the server answers, in registration
// order, with its access flags. Subsystems supply the handlers; a command
// whose handler is not built yet answers -12 "Operation not supported".
#pragma once
#include <cstdint>
#include <vector>

#include "command.h"

struct CommandRow {
    const char* name;
    uint32_t flags;
    const char* secrets = nullptr;  // parameters the request log masks ("c", "s,t")
};

const std::vector<CommandRow>& commandTable();
// Registers every row with the handler of that name from `impls`.
void registerCommands(const std::vector<const std::vector<CommandImpl>*>& impls);
int notSupported(HTTPREQ* req);
