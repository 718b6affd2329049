// Programs started to live on their own: the user's browser for an address,
// a new instance of Brenla. Each runs in a session of its own, so ending
// Brenla (or its process group) leaves it alone, and is started from an
// argument vector, never through a shell.
#pragma once
#include <string>
#include <vector>

namespace ctl {

// Starts argv[0] (searched on PATH when it holds no '/'); the child is
// reaped when it ends. False with *error when it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Opens `url` in the user's own browser with xdg-open. False (logged) when
// xdg-open could not be started. The address is not logged: callers log it,
// masked where it carries a handle.
bool OpenInBrowser(const std::string& url);

}  // namespace ctl
