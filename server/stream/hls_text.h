// The pure rules of the HLS commands: tags, clamps, segment names and the
// rewriting of the playlists the playlist writer leaves.
#pragma once
#include <string>

// The tag of a client-profile segment: avTx alone for profile 0, else
// profile and avTx, with the audio track appended when one (1..4) is asked.
std::string clientProfileTag(int profile, int avTx, int lang);
// Profile 0..6, avTx 0..2, audio track 1..4 or 0 (the probe's choice).
int clampProfile(int profile);
int clampAvTx(int avTx);
int clampLang(int lang);
// Audio rate in kb/s: 56 up to 56, at most 320.
int clampAudioKbps(int kbps);

// "300k.m3u8" -> 300; "300k-12.ts" -> 300 with chunk 12. False for any
// other text (a name that could reach another file).
bool parseVariantName(const std::string& b, int* kbps);
bool parseSegmentName(const std::string& b, int* kbps, int* chunk);

// The group playlist with its variant lines ("t<base>-t-300k.m3u8")
// turned into requests of this server, relative to the playlist's own
// address: "m3u8?f=<id>&b=300k.m3u8".
std::string rewriteGroupPlaylist(const std::string& text, const std::string& variantLinePrefix,
                                 const std::string& id);
// A variant playlist with its segment lines ("tt-300k-1.ts") turned into
// "ts?f=<id>&b=300k-1.ts".
std::string rewriteVariantPlaylist(const std::string& text, const std::string& id);
// A single-variant playlist with its segment lines ("tt-123k-<n>.ts") turned
// into `request` with the chunk number appended ("j.ts?f=..&b=3&a=1&c=").
std::string rewriteChunkPlaylist(const std::string& text, const std::string& request);
