// The conversion cache's records: which derived-file groups of a row exist
// and when they were last used, so the cache clean-up removes the oldest.
#pragma once
#include <cstdint>
#include <string>

// For item `id` (".f<vol>x<row>") and stream tag `tag`: with ttl != 0 the
// group's record is (re)written with that lifetime class and the time now
// (an encode starts); with ttl 0 only its time of use is refreshed (a
// finished file is served). Nothing for a malformed id or an unmounted
// volume.
void updateTCAccess(const std::string& id, const std::string& tag, uint32_t ttl);
