// Start at sign-in: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Brenla.desktop (else ~/.config/autostart), whose
// Exec line runs the program with " -delay 2" so the server starts two
// minutes after the desktop.
#pragma once
#include <string>

namespace ctl {

class CLogger;

std::string AutostartPath();
// The program path as one argument of an Exec line: in double quotes when it
// holds a blank or another character the line would split or expand, with
// '"', '`', '$' and '\' escaped inside them; then written in the entry's own
// escapes ('\' doubled, '%' as "%%"). Empty for a path with a control
// character, which no Exec line can carry.
std::string ExecArgument(const std::string& path);
// The whole entry for `program`.
std::string AutostartEntry(const std::string& program);
// Writes the entry (only when `program` exists) or removes it. False (with
// a logged reason) when that failed.
bool SetAutostart(bool on, const std::string& program, CLogger* log);

}  // namespace ctl
