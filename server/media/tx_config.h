// The configuration values the conversion code reads, by name, at the moment
// of use (the server core defines the keys; a key not defined reads as its
// default here).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Text of a key; `fallback` when the key is not defined or has no text.
std::string txCfgText(const char* key, const char* fallback = "");
// Number of a key; `fallback` when it is not defined.
std::uint32_t txCfgNumber(const char* key, std::uint32_t fallback);
// The words of a text key, split at blanks ("ffmpegCfg", "extraFFMPEGOpts").
std::vector<std::string> txCfgWords(const char* key);
// Where a program of ours is (vxChkTool); empty when it is found nowhere.
std::string txToolPath(const char* tool);
