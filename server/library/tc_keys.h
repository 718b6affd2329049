// The keys of the conversion cache's records, "<row in hexadecimal>-<tag>",
// and the names of the files in a record's group. Keys are read from volume
// databases, which may come from another server: nothing here trusts them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct TcKey {
    uint64_t row = 0;
    std::string tag;
};

// True for a key whose row is a non-zero hexadecimal number of at most 64
// digits and whose tag is not empty and holds no "/", "..", or NUL.
bool parseTcKey(std::string_view key, TcKey* out);

// True when a file named `name` belongs to the group whose stem is `stem`
// ("<the row's derived name>-<tag>"): the stem, then "-" or "." (segments
// "-<n>.ts", ".start", ".m3u8"...). Tag "2" does not take tag "21".
bool inTcGroup(std::string_view name, std::string_view stem);
