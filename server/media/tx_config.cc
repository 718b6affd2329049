#include "tx_config.h"

#include <cstdlib>
#include <sstream>

#include "cfg.h"
#include "tools.h"

std::string txCfgText(const char* key, const char* fallback) {
    PUVal v = pcfgVal(key);
    if (v && v->hasText()) return v->str();
    return fallback;
}

std::uint32_t txCfgNumber(const char* key, std::uint32_t fallback) {
    PUVal v = pcfgVal(key);
    if (!v) return fallback;
    if (v->type() == PCFG_UINT32) return v->u32();
    // A key known only from vx.cnf is text.
    const std::string text = v->str();
    char* end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' ? static_cast<std::uint32_t>(n) : fallback;
}

std::vector<std::string> txCfgWords(const char* key) {
    std::istringstream in(txCfgText(key));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string txToolPath(const char* tool) { return vxChkTool(tool); }
