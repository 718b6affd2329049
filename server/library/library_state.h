// Values the server core decides at start and the library reads.
#pragma once
#include <string>

// Compiled-in schema versions of the derived HLS files and of audio rows.
inline constexpr unsigned txVersion = 1;
inline constexpr unsigned aaVersion = 1;

// "<data directory>/.tdb", or empty: every volume keeps its data in itself.
const std::string& tdbDataDir();
void setTdbDataDir(std::string dir);

// The tag tool's version (0 when unknown: audio rows are never re-read).
unsigned metapickVersion();
void setMetapickVersion(unsigned v);

// This server's device id, which owns the volume databases it creates.
std::string myDeviceId();
void setMyDeviceId(std::string id);
