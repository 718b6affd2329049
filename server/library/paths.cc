#include "paths.h"

#include <cctype>
#include <cstdio>

std::string normalizePath(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.size() >= 2 && std::isalpha(static_cast<unsigned char>(out[0])) && out[1] == ':')
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::string tdbDirFor(const std::string& tdbDataDir, const std::string& mntPt) {
    if (tdbDataDir.empty() || mntPt.empty()) return mntPt;
    if (mntPt[0] == '/') return tdbDataDir + mntPt;
    std::string drive(1, mntPt[0]);
    if (mntPt.size() == 2 || (mntPt.size() == 3 && mntPt[2] == '/')) return tdbDataDir + "/" + drive;
    if (mntPt.size() > 2 && mntPt[2] == '/') return tdbDataDir + "/" + drive + mntPt.substr(2);
    return tdbDataDir + "/" + drive + "/" + mntPt.substr(2);
}

std::string mkTFile(const std::string& tdbDir, uint64_t row, const std::string& suffix) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(row));
    std::string h = hex;
    std::string out = tdbDir + "/.tdb/" + h.substr(0, 2) + "/" + h.substr(2, 2) + "/" + h.substr(4, 2) +
                      "/" + h.substr(6) + suffix;
    return out.size() > 511 ? std::string() : out;
}
