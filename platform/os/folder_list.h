// The entries of one folder, without following links.
#pragma once
#include <functional>
#include <string>

namespace os {

enum class EntryType { File, Folder, Link, Other };
// Calls `each` with every entry's name and type ("." and ".." left out);
// false when the folder cannot be opened.
bool listFolder(const std::string& folder, const std::function<void(const char* name, EntryType type)>& each);

}  // namespace os
