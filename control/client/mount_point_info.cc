/*
 * Encodes and normalises folder paths, and turns a CMountPointInfo into the mount, unmount or
 * re-index request and back from its reply. The manager fills m, and for a mount also vname and
 * vtype through SetFolder. GetPath writes the URL from those fields according to op. Parse sets s
 * and, after a successful mount, v, and Kept reports both.
 */
#include "mount_point_info.h"

#include <vector>

#include <json/value.h>

#include "json_reply.h"
#include "mount_table.h"

namespace ctl {

std::string MountQueryValue(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == ':') {
            out += static_cast<char>(c);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            out += '+';
        } else {
            out += '%';
            // Writes the high nibble, then the low one: a space becomes "+" and "&" (0x26) gives
            // "%26", so "a b&c" becomes "a+b%26c". Each byte of a multibyte character is escaped
            // on its own.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string NormalizeFolder(const std::string& path) {
    // Empty text stays empty rather than becoming ".".
    if (path.empty()) return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") {
            // A ".." cancels the last real component, while a relative path keeps its leading
            // ones: "../../x" stays as it is, "a/../.." gives "..", and "/a/./b/../c//" gives
            // "/a/c".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);  // above the root stays the root
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // "a/.." resolves to nothing and is written as "."; "/.." gives "/".
    return out.empty() ? "." : out;
}

bool IsLocalFolderPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // "//host/share" names a share on another machine on some systems.
    return path.size() < 2 || path[1] != '/';
}

std::string FolderName(const std::string& folder) {
    if (folder == "/") return folder;
    size_t slash = folder.rfind('/');
    // "/music/a" gives "a"; text without a "/" is returned whole.
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::string CMountPointInfo::GetPath() const {
    switch (op) {
        case Op::Mount:
            // The drive form ends the path in "/": the server takes it as the same folder.
            return "/jmnt?m=" + MountQueryValue(m) + (vtype == "drive" && m != "/" ? "/" : "") +
                   "&vname=" + MountQueryValue(vname) + "&vtype=" + MountQueryValue(vtype);
        case Op::Unmount:
            return "/jumt?m=" + MountQueryValue(m);
        case Op::Reindex:
            return "/jix?f=" + MountQueryValue(m);
    }
    return {};
}

bool CMountPointInfo::Parse(const std::string& reply) {
    Json::Value root;
    // Text that is not a JSON object fails without touching s or v.
    if (!ParseJson(reply, &root) || !root.isObject()) return result_ = false;
    // A missing or non-numeric "s" reads as -1, which counts as a failure.
    s = IntOr(Member(root, "s"), -1);
    // v is set only by a successful mount, as the decimal form of "v" (0 when it is absent).
    if (op == Op::Mount && s == 0) v = std::to_string(IntOr(Member(root, "v"), 0));
    return result_ = s == 0 || (op == Op::Unmount && s == -27);
}

Json::Value CMountPointInfo::Kept() const {
    Json::Value k(Json::objectValue);
    k["s"] = Json::Int64(s);
    k["m"] = m;
    // v is left out when it is empty, as after an unmount or re-index.
    if (!v.empty()) k["v"] = v;
    return k;
}

void CMountPointInfo::SetFolder(const std::string& path, const std::string& mountInfoFile) {
    m = NormalizeFolder(path);
    vname = FolderName(m);
    vtype = "folder";
    // The path is a drive only when a mount-table entry's mount point equals the normalised path
    // byte for byte; any match wins, and no match leaves "folder".
    for (const os::MountEntry& e : os::readMountTable(mountInfoFile))
        if (e.mountPoint == m) vtype = "drive";
}

}  // namespace ctl
