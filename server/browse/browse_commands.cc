/*
 * Maps each browsing command name to its handler, in one table built on the first call and kept
 * from then on.
 */
#include "browse_commands.h"

#include "browse_internal.h"
#include "selection.h"

const std::vector<CommandImpl>& browseCommands() {
    static const std::vector<CommandImpl> table = {
        {"jls", jls}, {"jlv", jlv}, {"jlt", jlt}, {"jfi", jfi}, {"jdi", jdi}, {"jrfi", jrfi}, {"jor", jor},
        {"jph", jph}, {"jsi", jsi}, {"jmr", jmr}, {"jtg", jtg}, {"jag", jag}, {"jaa", jaa}, {"jaap", jaap},
    };
    return table;
}
