// The two diagnostic words the conversion code consults before writing its
// extra log lines: the event mask (0x1000 conversion command lines and
// decisions, 0x4000 audio conversions) and the debug level (0x4000: probe
// records, tools not silenced). Both start at 0; the server core or the test
// console sets them. Any thread may read or set them at any time.
#pragma once
#include <cstdint>

std::uint32_t txEventMask();
void setTxEventMask(std::uint32_t mask);
std::uint32_t txDebugLevel();
void setTxDebugLevel(std::uint32_t level);

inline constexpr std::uint32_t kEvtTxCommand = 0x1000;
inline constexpr std::uint32_t kEvtTxAudio = 0x4000;
inline constexpr std::uint32_t kDbgTxVerbose = 0x4000;
