/*
 * Normalises path spellings and maps a volume's mount point to the folder, optionally under a data
 * directory, that holds its data.
 */
#include "tdb_layout.h"

#include <cctype>

std::string normalizePath(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.size() >= 2 && std::isalpha(static_cast<unsigned char>(out[0])) && out[1] == ':')
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// With data directory "/d": "/a/b" gives "/d/a/b", "vol" gives "/d/vol", "C:" and "C:/" give
// "/d/C", and both "C:/M" and "C:M" give "/d/C/M".
std::string tdbDirFor(const std::string& tdbDataDir, const std::string& mntPt) {
    if (tdbDataDir.empty() || mntPt.empty()) return mntPt;
    if (mntPt[0] == '/') return tdbDataDir + mntPt;
    // The drive rules below drop the ':' of "X:"; a relative path has none to drop.
    if (mntPt.size() < 2 || mntPt[1] != ':') return tdbDataDir + "/" + mntPt;
    std::string drive(1, mntPt[0]);
    if (mntPt.size() == 2 || (mntPt.size() == 3 && mntPt[2] == '/')) return tdbDataDir + "/" + drive;
    if (mntPt.size() > 2 && mntPt[2] == '/') return tdbDataDir + "/" + drive + mntPt.substr(2);
    return tdbDataDir + "/" + drive + "/" + mntPt.substr(2);
}
