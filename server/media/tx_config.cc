/*
 * Thin forwards to the server's configuration and tool lookup. txCfgWords splits a key's text at
 * any whitespace, so an empty or undefined key gives no words.
 */
#include "tx_config.h"

#include <cstdlib>
#include <sstream>

#include "cfg.h"
#include "tools.h"

std::string txCfgText(const char* key, const char* fallback) { return pcfgText(key, fallback); }

std::uint32_t txCfgNumber(const char* key, std::uint32_t fallback) { return pcfgNumber(key, fallback); }

std::vector<std::string> txCfgWords(const char* key) {
    std::istringstream in(txCfgText(key));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string txToolPath(const char* tool) { return vxChkTool(tool); }
