// From item identifiers to places on disk that the file commands may touch:
// every folder they act in is taken by its real path and must lie inside
// its volume's real path, so a folder that is (or passes through) a link
// out of the volume counts as not found. The last component of an item is
// never resolved: a link there is acted on as a link.
#pragma once
#include <cstdint>
#include <string>

#include "mount.h"

struct Place {
    VXMountRef mt;         // held while the place is used
    int64_t row = 0;       // the item's row (0 for places that have none yet)
    char cls = 0;          // its class letter ('d' folders)
    std::string rel;       // relative to the mount point as the index stores it ("" the root)
    std::string dir;       // real path of the folder the item lies in, or of the folder itself
    std::string name;      // the item's name in `dir`; "" when `dir` is the item

    std::string path() const { return name.empty() ? dir : dir + "/" + name; }
    // The path as the index knows it ("<mntPt>/<rel>"), for re-indexing.
    std::string indexPath() const;
    // rel of an entry `child` of this folder place.
    std::string childRel(const std::string& child) const { return rel.empty() ? child : rel + "/" + child; }
};

// The real path of the volume's mount point ("" when it is gone).
std::string volumeRealRoot(const VXMount* mt);
// True when `real` (a canonical path) is `root` or lies below it.
bool insideRoot(const std::string& root, const std::string& real);

// A ".f" or ".d" identifier of an existing row whose folder lies inside its
// volume. For the volume's root: dir is the root, name "".
bool resolveItem(const char* id, Place* out);
// A ".d" identifier of a folder row that lies inside its volume, taken as a
// folder to act in: dir is its real path, name "".
bool resolveFolder(const char* id, Place* out);
// The same for a folder given by its path relative to a volume's mount point.
bool placeFolder(VXMountRef mt, const std::string& rel, Place* out);
