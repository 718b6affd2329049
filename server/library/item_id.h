// Item identifiers: the texts clients use to name items.
//   ".f<vol>x<row>"  a file row of volume <vol>'s fi table
//   ".d<vol>x<row>"  a folder row of fi
//   ".a<vol>x<row>"  an album row of aa
//   ".p<id>"         a playlist row of pls
// Numbers are lower-case hexadecimal (upper case is read too). Listings
// append the file's extension (".f1x2a.mp3"): a row number ends at the first
// character that is not a hexadecimal digit, so the extension is ignored.
//
// These functions only read the text; whether the volume is mounted and the
// row exists is for the mount list (vxCheckItemId lives with it and uses
// parseItemId and parsePlaylistId for the reading).
#pragma once
#include <cstdint>
#include <string_view>

struct ItemId {
    char kind = 0;      // 'f', 'd' or 'a'
    uint32_t vol = 0;   // never 0 in a valid identifier
    int64_t row = 0;    // 0 .. INT64_MAX
};

// True when id is ".<k><vol>x<row>..." with k one of f, d, a, a non-zero
// 32-bit volume, exactly one "x" and a row of at least one digit that fits
// a 64-bit row number; anything after the row's digits is ignored.
bool parseItemId(std::string_view id, ItemId* out);

// The same reading for any kind letter (vxCheckItemId first accepts any
// letter followed by a hexadecimal digit, then decides by the letter).
bool parseVolRowId(std::string_view id, ItemId* out);

// For ".f" and ".d" identifiers: the volume number, with the row in *row;
// 0 (and *row untouched) when the identifier is malformed or of another kind.
uint32_t fileId2vi(std::string_view id, int64_t* row);

// ".p<hex>": true with the playlist number in *out; the number ends at the
// first character that is not a hexadecimal digit and must fit a row number.
bool parsePlaylistId(std::string_view id, int64_t* out);

// 1 when text is not empty and every character is an ASCII letter or digit.
int validateId(std::string_view text);
