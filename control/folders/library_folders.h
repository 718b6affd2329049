// The folder list's decisions, apart from the window that shows them: may a
// folder be added, and what "mount all" does to make the server's volumes
// equal the list.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "settings.h"

namespace ctl {

inline constexpr const char* kString140 = "%s cannot be mounted due to mounted parent folder %s";
inline constexpr const char* kString158 = "Brenla requires mapping network drive to a letter drive.";

struct AddCheck {
    enum Verdict { Add, AlreadyListed, NotLocal /* string 158 */, InsideListed /* string 140 */ } verdict = Add;
    std::string folder;              // the new folder, normalised
    std::string parent;              // InsideListed: the listed folder holding it
    std::vector<std::string> inside; // listed folders the new one holds ("[%s] include [%s]." each)
};
// Folders are compared normalised, byte for byte, by whole components.
AddCheck CheckNewFolder(const std::string& path, const std::vector<LibraryFolder>& listed);

// The new entry of an accepted folder: its path and, on a USB disk, the
// disk's serial.
LibraryFolder NewLibraryFolder(const std::string& folder);

struct MountAllPlan {
    std::vector<std::string> unmount;      // server volumes the list does not hold
    std::vector<std::string> watch;        // listed folders the server has: watched
    std::vector<std::string> mount;        // listed folders to mount (then watch)
    std::vector<std::string> unavailable;  // listed folders that do not exist now
};
MountAllPlan PlanMountAll(const std::vector<std::string>& serverVolumes, const std::vector<LibraryFolder>& listed,
                          const std::function<bool(const std::string&)>& exists);

}  // namespace ctl
