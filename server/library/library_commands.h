// Commands on the library as a whole: jgl (the global exclusion list, read
// or changed), jki (one file out of the index, its file left on disk) and
// jlg (the server's messages, table sm of vxDB).
#pragma once
#include <string>
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& libraryCommands();

// The change of jgl "m": removes the entries of `remove` from `list` (when
// both are set), then appends each entry of `add` not already there (all
// joined by "|"; empty entries and entries over 255 characters are left
// out). Returns the number of removals and appends.
int changeExcludeList(std::string* list, const char* remove, const char* add);
