// Running outside programs the framework's way, and finding them.
#pragma once
#include <string>

#include "process.h"

// Runs a "|"-separated argument vector (no shell). Returns the exit code, or
// -1 when the program could not be started or was killed.
int doSystem1(const std::string& args);

enum { DS_SILENT = 1 };
// Runs a "|"-separated argument vector with a time limit in seconds (0: none),
// its output (stdout and stderr) into outFile when given, else discarded, or
// captured into *output when output is not null. Returns the exit code, -1
// when it could not start, -2 when the time limit killed it.
int doSystem1x(const std::string& args, unsigned timeLimitSeconds, const std::string& outFile,
               int flags = 0, std::string* output = nullptr);
// Through /bin/sh -c: only for command text the server built from its own
// words and %W-encoded paths.
int doSystemShell(const std::string& command, unsigned timeLimitSeconds = 0,
                  std::string* output = nullptr);

// Where to run `tool` from: the value of the configuration key named after
// the tool when set, else the program's own folder when the tool is there,
// else the first match on PATH. Empty when found nowhere. The path found is
// stored as the key's value, so pcfgVal(tool) gives it from then on.
std::string vxChkTool(const std::string& tool);
