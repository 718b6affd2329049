// Configuration values kept across runs in vxDB's cfg table.
#include <string>

#include "cfg.h"
#include "sql.h"

// Takes the vxDB lock (recursive, so a caller already holding it may call in) and returns the cfg
// row's text for key; a failed query or a missing row gives defaultText, or "" when that is null.
std::string getVXCfg(const char* key, const char* defaultText) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "select v from cfg where p='%Q';", key) || vxStepSQL(&q) != 1)
        return defaultText ? defaultText : "";
    return q.text(0);
}

// Writes under the same lock; the result is doSqlExec's, passed through unchanged.
int setVXCfg(const char* key, const char* value) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    return doSqlExec(vxDB, "insert or replace into cfg (p,v) values ('%Q','%Q');", key, value);
}

// An absent or empty value gives defaultValue, as does text with anything after its digits: "42"
// gives 42, while "42x" and "x" give defaultValue.
uint32_t getVXCfgUInt32(const char* key, uint32_t defaultValue) {
    std::string v = getVXCfg(key, "");
    if (v.empty()) return defaultValue;
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<uint32_t>(n) : defaultValue;
}

int setVXCfgUInt32(const char* key, uint32_t value) {
    return setVXCfg(key, std::to_string(value).c_str());
}
