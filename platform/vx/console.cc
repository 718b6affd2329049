/*
 * Keeps a process-wide list of named test commands and runs typed lines against it. vxRegTestCmd
 * adds or replaces entries under cmdMutex. vxRunTestLine splits a line into blank- or
 * tab-separated words and answers the built-in "help" and "cfg" itself. For any other command it
 * copies the matching handler out under the lock and calls it after the lock is released, so a
 * handler may itself register commands. vxRunTestConsole feeds it each line of a stream.
 */
#include "console.h"

#include <mutex>
#include <unistd.h>

#include "cfg.h"
#include "log.h"

namespace {
std::mutex cmdMutex;
std::vector<VXTestCmd>& cmds() {
    // The list is allocated once and never deleted, so it stays usable during static destruction.
    static auto* list = new std::vector<VXTestCmd>();
    return *list;
}
}  // namespace

// Registering a name again replaces its handler and help in place, keeping its position in the
// list and in help's output.
void vxRegTestCmd(const std::string& name, VXTestFn fn, const std::string& help) {
    std::lock_guard<std::mutex> l(cmdMutex);
    for (auto& c : cmds()) {
        if (c.name == name) {
            c.fn = std::move(fn);
            c.help = help;
            return;
        }
    }
    cmds().push_back({name, std::move(fn), help});
}

const std::vector<VXTestCmd>& vxTestCmds() { return cmds(); }

bool vxRunTestLine(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0, restAt = std::string::npos;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        size_t end = line.find_first_of(" \t", i);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(i, end - i));
        // restAt marks the end of the first word; rest is everything from the next non-blank on,
        // inner spacing kept: "set  a  b" gives the handler words {"a","b"} and rest "a  b".
        if (words.size() == 1) restAt = end;
        i = end;
    }
    // A blank or empty line is not an error.
    if (words.empty()) return true;
    std::string rest;
    if (restAt != std::string::npos) {
        size_t r = line.find_first_not_of(" \t", restAt);
        if (r != std::string::npos) rest = line.substr(r);
    }
    if (words[0] == "help") {
        std::lock_guard<std::mutex> l(cmdMutex);
        for (const auto& c : cmds()) tlog("%s\t%s", c.name.c_str(), c.help.c_str());
        return true;
    }
    if (words[0] == "cfg") {
        // The configuration as the server sees it: every key, or the ones named.
        for (const auto& [key, value] : vxCfgDump()) {
            bool wanted = words.size() == 1;
            // With no names every key prints; otherwise a key prints when any named word equals
            // it.
            for (size_t i = 1; i < words.size(); ++i) wanted = wanted || words[i] == key;
            if (wanted) tlog("%s %s", key.c_str(), value.c_str());
        }
        return true;
    }
    VXTestFn fn;
    {
        // The handler is copied out so it runs without cmdMutex held.
        std::lock_guard<std::mutex> l(cmdMutex);
        for (const auto& c : cmds())
            if (c.name == words[0]) fn = c.fn;
    }
    if (!fn) {
        tlog("unknown command: %s", words[0].c_str());
        return false;
    }
    // The handler gets the words without the command name.
    words.erase(words.begin());
    fn(words, rest);
    return true;
}

void vxRunTestConsole(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        // Dropping a CR lets CRLF input match command names.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        vxRunTestLine(line);
    }
}

bool vxConsoleWanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-console") return true;
    // Without "-console", the console runs only when descriptor 0 is a terminal.
    return ::isatty(0) == 1;
}
