/*
 * Holds the server's two command tables and binds each row to a handler at start. Each row has a
 * name, access flags and an optional list of parameters to mask. registerCommands walks a table in
 * order. For every row it searches all the supplied implementation lists for a handler of the same
 * name, then registers the row with vxRegHttpIP.
 */
#include "commands.h"

#include <cstring>

#include "errors.h"

namespace {
// Shorthand for the flag most rows carry; rows that need more OR it with other flags.
constexpr uint32_t S = VXACC_SESSION;
}

const std::vector<CommandRow>& commandTable() {
    // Built once on first call and returned by reference, so callers never copy or rebuild it; the
    // row order here is the registration order.
    static const std::vector<CommandRow> rows = {
        {"jmnt", VXACC_LOCAL}, {"jumt", VXACC_LOCAL}, {"jix", S}, {"ji1", S}, {"jvol", S},
        {"jls", S}, {"jlv", S}, {"jlt", S}, {"jfi", S}, {"jdi", S}, {"jrfi", S},
        {"mup", VXACC_SESSION | VXACC_DEVICE}, {"jmk", S}, {"jrm", S}, {"jrn", S}, {"jcp", S},
        {"jtr", S}, {"jlc", S}, {"jsa", S}, {"jsm", S}, {"jki", S}, {"jor", S}, {"jlg", S},
        {"jup", VXACC_SESSION | VXACC_DEVICE}, {"jwr", VXACC_SESSION | VXACC_RAWBODY},
        {"ja", VXACC_PUBLIC, "c"}, {"jad", VXACC_DEVICE}, {"jmudp", VXACC_PUBLIC}, {"jlo", S},
        {"jus", VXACC_PUBLIC, "s"}, {"jt", VXACC_DEVICE}, {"jip", VXACC_PUBLIC, "s"}, {"jiu", S}, {"jsu", S | VXACC_RELAY},
        {"jsvi", S, "p"}, {"jsvo", VXACC_PUBLIC},
        {"jtx", S}, {"job", S}, {"jil", S}, {"jsi", S}, {"jph", S}, {"jmr", S}, {"jtg", S},
        {"jag", S}, {"jaa", S}, {"jaap", S}, {"jpc", S}, {"jpm", S}, {"jpx", S}, {"jpa", S},
        {"jpag", S}, {"jpd", S}, {"jpe", S}, {"jpg", S}, {"jpq", S}, {"jpr", S}, {"jss", S},
        {"jssg", S}, {"jsd", S}, {"jsc", S}, {"jcs", S}, {"jsl", S}, {"jsq", S}, {"jst", S},
        {"jms", S | VXACC_RELAY}, {"jds", S | VXACC_RELAY}, {"jsf", S | VXACC_RELAY}, {"jsp", S | VXACC_RELAY}, {"jwp", S | VXACC_RELAY}, {"jgl", S}, {"dts", S},
        {"ts", S}, {"j.flv", S}, {"m3u8", S}, {"m3u8g", S}, {"j.mp3", S}, {"j.mp4", S},
        {"j.pmp4", S}, {"j.m3u8", S}, {"j.sub", S}, {"j.ts", S}, {"ja.m3u8", S}, {"ja.ts", S},
        {"forme", VXACC_PUBLIC, "a"}, {"jrh", VXACC_PUBLIC},
    };
    return rows;
}

// Kept apart from commandTable so only a registration server registers these, by passing this
// table as `rows`.
const std::vector<CommandRow>& registrationCommandTable() {
    static const std::vector<CommandRow> rows = {
        {"jrd", S, "t"}, {"jrdL", S, "t"}, {"jdd", S}, {"jld", S}, {"jsivt", S},
    };
    return rows;
}

int notSupported(HTTPREQ* req) { return replyError(req, kErrNotSupported); }

void registerCommands(const std::vector<const std::vector<CommandImpl>*>& impls,
                      const std::vector<CommandRow>& rows) {
    for (const CommandRow& row : rows) {
        // The fallback: a row with no implementation is still registered and answers
        // kErrNotSupported instead of being unknown.
        CommandHandler handler = notSupported;
        for (const auto* list : impls)
            for (const CommandImpl& impl : *list)
                if (std::strcmp(impl.name, row.name) == 0) handler = impl.handler;
        vxRegHttpIP(row.name, handler, row.flags, row.secrets);
    }
}
