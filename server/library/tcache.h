// The conversion cache: records of the stream files the HLS and progressive
// builders write (table tc of each volume database), and the clean-up that
// removes the least recently used groups when the data folders grow past
// their limit.
//
// A record's key is "<row in lower-case hex>-<tag>"; it stands for the
// group of the row's derived files named "<derived path>-<tag>" followed by
// "-" or "." (segments "-<n>.ts", the ".start" file, ".m3u8", ".mp4", ...).
//
// Volume databases have no server lock; these run on any thread.
#pragma once
#include <cstdint>
#include <string>

struct VXMount;

// For item `id` (".f<vol>x<row>") and stream tag `tag`: with ttl != 0 the
// group's record is (re)written with that lifetime class and the time now
// (an encode starts); with ttl 0 only its time of use is refreshed (a
// finished file is served). Nothing for a malformed id or an unmounted
// volume.
void updateTCAccess(const std::string& id, const std::string& tag, uint32_t ttl);

// Deletes the files of the group `key` below tdbDir's data folder; returns
// the bytes freed. A key whose row is not a hexadecimal number (at most 64
// characters) or is 0, or whose tag is empty or holds "/" or "..", frees
// nothing: databases may come from another server.
uint64_t deleteTFileGroup(const std::string& tdbDir, const std::string& key);

// The cache check of one volume while *total (bytes of all data folders,
// updated in place) exceeds `limit`: first the stream-copied groups
// ("copyCacheTTL" class or shorter), then any group, least recently used
// first, each only when unused for "txCacheAccessTTL" seconds. Records go
// with their files. Returns the bytes freed. REQUIRES a reference to `mt`.
uint64_t checkTCache(VXMount* mt, uint64_t limit, uint64_t* total);

// Housekeeping: bytes used by the data folders of every mounted volume.
uint64_t cacheDataBytes();
// Housekeeping: runs checkTCache on each mounted volume once per call (a
// pass), while the total exceeds the limit.
void trimCacheVolumes(uint64_t limit, uint64_t* total);
