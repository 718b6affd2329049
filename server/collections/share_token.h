// Share tokens: what a share page must hold besides the share's number.
//   [p]<device number in hex>.<40 random hex digits>
// "p" marks a private share (only its recipients, signed in, may open it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A token longer than this is none of ours.
inline constexpr size_t kMaxTokenLength = 67;

// The first 8 hexadecimal digits of this server's device id as a number.
uint32_t myDeviceNumber();
// A new token into *out: 0, or -17 when the system's random source fails.
int genShareToken(std::string* out, bool isPrivate);
// The whole of both compared in time that does not depend on where they
// differ (lengths first), so a guess learns nothing from the time of a refusal.
bool shareTokenEqual(std::string_view given, std::string_view stored);
