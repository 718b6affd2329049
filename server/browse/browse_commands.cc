#include "browse_commands.h"

#include "browse_internal.h"

const std::vector<CommandImpl>& browseCommands() {
    static const std::vector<CommandImpl> table = {
        {"jls", jls}, {"jlv", jlv}, {"jlt", jlt}, {"jfi", jfi}, {"jdi", jdi}, {"jrfi", jrfi}, {"jor", jor},
    };
    return table;
}
