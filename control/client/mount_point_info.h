// CMountPointInfo: the parameter of the mount-point commands (mount, unmount,
// re-index) and the record of one server volume, with the rules for the
// folder paths they carry.
#pragma once
#include <cstdint>
#include <string>

#include "records.h"

namespace ctl {

// A query value as the mount and playlist commands write it: ASCII letters,
// digits, "/" and ":" stay, white space becomes "+", every other byte "%XX"
// (upper case). A backslash is an ordinary byte of a file name here.
std::string MountQueryValue(const std::string& s);

// The form a folder is sent and compared in: runs of "/" made one, "." and
// ".." components resolved, no trailing "/" (but "/" itself). Other bytes
// are kept as they are: names are compared byte for byte.
std::string NormalizeFolder(const std::string& path);
// True for an absolute local path; false for "smb://...", "//host/share",
// relative paths and empty text (string 158 refuses them).
bool IsLocalFolderPath(const std::string& path);
// The last component of a normalised folder ("/" for the root).
std::string FolderName(const std::string& folder);

class CMountPointInfo : public CInfo<CMountPointInfo> {
public:
    enum class Op { Mount, Unmount, Reindex };
    using CInfo::CInfo;

    // The URL of op: "/jmnt?m=%s&vname=%s&vtype=%s" (a drive: "m=%s/"),
    // "/jumt?m=%s" or "/jix?f=%s", with the normalised path.
    std::string GetPath() const override;
    // Success when "s" is 0; an unmount also when it is -27 (not mounted).
    bool Parse(const std::string& reply) override;
    Json::Value Kept() const override;

    // Fills the record for `path`: the normalised path, vtype "drive" when
    // it is the root of a mounted file system (`mountInfo`, the text of a
    // mountinfo file), else "folder", and vname its last component.
    void SetFolder(const std::string& path, const std::string& mountInfoFile = "/proc/self/mountinfo");

    Op op = Op::Mount;
    std::string m, vname, vtype, v;  // path, volume name, volume type, volume number ("%d")
    int64_t s = -1;                  // the status of the last reply
};

}  // namespace ctl
