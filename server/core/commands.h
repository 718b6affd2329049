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
// The commands only a registration server answers (devices, invitations).
const std::vector<CommandRow>& registrationCommandTable();
// Registers every row of `rows` with the handler of that name from `impls`.
void registerCommands(const std::vector<const std::vector<CommandImpl>*>& impls,
                      const std::vector<CommandRow>& rows = commandTable());
int notSupported(HTTPREQ* req);
