// The folder a client names by a path below a volume's mount point (jls,
// jlt with "v"): the check that it stays in the volume, and the form fi
// stores.
#pragma once
#include <string>

// False when the path could leave its volume: ".." anywhere in it as sent,
// or once percent-decoded (a client or proxy may have encoded it twice).
// Plain substring tests, so a name such as "a..b" is refused too.
bool staysInVolume(const char* f);

// The path as fi stores it: segments joined by "/", empty and "." segments
// dropped, no leading or trailing "/" ("" for the mount point itself).
std::string volumeRelativePath(const char* f);

// True when the folder, its links followed, lies outside the mount point
// (a link in the volume that points elsewhere). A path that does not exist
// leaves nothing: it lists as empty.
bool folderLeavesVolume(const std::string& folder, const std::string& mountPoint);
