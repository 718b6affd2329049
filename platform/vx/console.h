// The test console: named commands typed on standard input, each taking the
// rest of its line as words separated by blanks or tabs, printing with tlog.
#pragma once
#include <functional>
#include <istream>
#include <string>
#include <vector>

using VXTestFn = std::function<void(const std::vector<std::string>& words, const std::string& rest)>;

struct VXTestCmd {
    std::string name;
    VXTestFn fn;
    std::string help;
};

// Adds (or replaces) a command of the list `vxTestCmds`.
void vxRegTestCmd(const std::string& name, VXTestFn fn, const std::string& help = "");
const std::vector<VXTestCmd>& vxTestCmds();

// Runs one console line; false when no command has that name.
bool vxRunTestLine(const std::string& line);
// Reads lines until end of input. Built in: "help" lists the commands,
// "cfg [key ...]" prints configuration keys with their current values.
void vxRunTestConsole(std::istream& in);
// True when the console should run: standard input is a terminal, or
// "-console" is among the arguments.
bool vxConsoleWanted(int argc, char** argv);
