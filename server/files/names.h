// The rule for names that clients give to files and folders.
#pragma once
#include <string_view>

// True when `name` may become one entry of a folder: not empty, not "." or
// "..", no '/', '\' or NUL (it stays in its folder), not ".tdb" (the
// volume's data folder) and not beginning ".brenla-" (our temporaries and
// partial uploads).
bool clientNameOk(std::string_view name);
