// How library folders relate: byte-for-byte POSIX paths compared by whole
// components, so "/x/Music2" is not inside "/x/Music".
#pragma once
#include <string>
#include <string_view>

namespace ctl {

enum class FolderRelation { Unrelated, Same, Inside, Contains };
// How `a` stands to `b` (both normalised): Inside when a lies below b,
// Contains when b lies below a.
FolderRelation RelateFolders(const std::string& a, const std::string& b);
// True when `path` is `folder` or lies below it.
bool InFolder(const std::string& path, const std::string& folder);
// The deepest folder holding both paths (one of them when the other lies
// inside it or they are equal).
std::string CommonFolder(const std::string& a, const std::string& b);
// Names the server's walker never enters: dot-names and ".tdb".
bool SkippedName(std::string_view name);

}  // namespace ctl
