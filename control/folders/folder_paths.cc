/*
 * Compares POSIX paths by whole components: a path lies in a folder only when the folder's text is
 * followed by "/" in it, and the root folder "/" holds every other absolute path.
 */
#include "folder_paths.h"

namespace ctl {

bool InFolder(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

FolderRelation RelateFolders(const std::string& a, const std::string& b) {
    if (a == b) return FolderRelation::Same;
    if (InFolder(a, b)) return FolderRelation::Inside;
    if (InFolder(b, a)) return FolderRelation::Contains;
    return FolderRelation::Unrelated;
}

std::string CommonFolder(const std::string& a, const std::string& b) {
    if (InFolder(a, b)) return b;
    if (InFolder(b, a)) return a;
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    // Back to the last separator both share: whole components only.
    size_t slash = a.rfind('/', n ? n - 1 : 0);
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : a.substr(0, slash);
}

bool SkippedName(std::string_view name) { return name.empty() || name[0] == '.'; }

}  // namespace ctl
