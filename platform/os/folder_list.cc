/*
 * Walks one folder with readdir, skipping "." and "..", and hands each entry's name and type to
 * the callback. When the directory entry leaves the type unknown, fstatat is asked relative to the
 * open folder without following links, and an entry it cannot describe is skipped.
 */
#include "folder_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace os {

bool listFolder(const std::string& folder, const std::function<void(const char*, EntryType)>& each) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char t = e->d_type;
        if (t == DT_UNKNOWN) {  // some file systems do not say: ask
            struct stat st;
            if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // A type that is neither folder, link nor regular file stays DT_UNKNOWN and reaches
            // the callback as Other.
            t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        each(n, t == DT_DIR ? EntryType::Folder : t == DT_LNK ? EntryType::Link : t == DT_REG ? EntryType::File
                                                                                             : EntryType::Other);
    }
    ::closedir(d);
    return true;
}

}  // namespace os
