/*
 * Decides whether a folder may join the library list and plans how "mount all" brings the server's
 * volumes in line with that list. Both functions compare paths only after NormalizeFolder, so
 * differently spelled entries for one folder match.
 */
#include "library_folders.h"

#include <set>

#include "folder_paths.h"
#include "mount_point_info.h"
#include "usb_serial.h"

namespace ctl {

// Returns on the first listed folder that equals or holds the new one; folders the new one holds
// are only collected, so adding /a while /a/b and /a/c are listed gives Add with inside holding
// both.
AddCheck CheckNewFolder(const std::string& path, const std::vector<LibraryFolder>& listed) {
    AddCheck c;
    if (!IsLocalFolderPath(path)) {
        c.verdict = AddCheck::NotLocal;
        return c;
    }
    c.folder = NormalizeFolder(path);
    for (const LibraryFolder& f : listed) {
        std::string have = NormalizeFolder(f.info);
        switch (RelateFolders(c.folder, have)) {
            case FolderRelation::Same:
                c.verdict = AddCheck::AlreadyListed;
                return c;
            case FolderRelation::Inside:
                c.verdict = AddCheck::InsideListed;
                c.parent = have;
                return c;
            case FolderRelation::Contains:
                c.inside.push_back(have);
                break;
            case FolderRelation::Unrelated:
                break;
        }
    }
    return c;
}

LibraryFolder NewLibraryFolder(const std::string& folder) { return {folder, os::usbDiskSerial(folder)}; }

MountAllPlan PlanMountAll(const std::vector<std::string>& serverVolumes, const std::vector<LibraryFolder>& listed,
                          const std::function<bool(const std::string&)>& exists) {
    MountAllPlan plan;
    std::set<std::string> wanted, served;
    // Sets make duplicates on either side count once, and the missing folders come out in sorted
    // order.
    for (const LibraryFolder& f : listed) wanted.insert(NormalizeFolder(f.info));
    for (const std::string& v : serverVolumes) {
        std::string m = NormalizeFolder(v);
        served.insert(m);
        (wanted.count(m) ? plan.watch : plan.unmount).push_back(m);
    }
    for (const std::string& f : wanted) {
        if (served.count(f)) continue;
        (exists(f) ? plan.mount : plan.unavailable).push_back(f);
    }
    return plan;
}

}  // namespace ctl
