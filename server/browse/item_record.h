// The item record: the JSON object a client sees for one row of fi, written
// from a "select *" row of a volume's table or of the combined table.
//
// Detail levels:
//   0     {"f":<path>,"v":"<vol>","i":"<id>"}
//   1     "f","c","s","m","v","i","r","j","o", then "w" for a file still being
//         uploaded (class "p") or "aa" for audio
//   2+    as 1, then "p" (the non-empty property columns), "k" and "a" when
//         not empty; a "p" row never shows properties
//   9     as 2, preceded by a newline
//   top bit set (2147483648 and above): as 2, leaving out property number n
//         (p1 = 1 ... pp = 25) whenever n & detail is non-zero
#pragma once
#include <cstdint>

#include "sql.h"

#include "vxpkt.h"

struct VXMount;

// Column positions in a "select *" row of fi.
enum FiColumn : int {
    kFiI = 0, kFiV = 1, kFiF = 2, kFiE = 3, kFiS = 4, kFiM = 5, kFiB = 6, kFiC = 7, kFiK = 8, kFiA = 9,
    kFiR = 10, kFiP1 = 11, kFiPb = 21, kFiPi = 28, kFiJ = 36,
};
inline constexpr int kFiPropertyCount = 25;  // p1..p9, pa..pp

inline constexpr uint32_t kDetailMasked = 0x80000000u;

// The select list of fi for records at `detail`: "*" where properties are
// written, else the columns a record reads in their "select *" places, with
// NULL for the rest (reading 37 columns a row is the bulk of a big listing).
const char* fiColumns(uint32_t detail);

// Writes the record of the row the statement stands on. `mt`, when given and
// of the row's volume, saves looking the volume up (audio and upload rows
// need it); any other row finds its volume by its "v".
void putFIItem(VXPKT* mp, const VXSQL& row, uint32_t detail, VXMount* mt = nullptr);

// The records of one listing: the album-art look-up of the volume `mt` is
// prepared once, not for every song. REQUIRES: the caller holds a reference
// to `mt` for the writer's life; one thread.
class ItemRecordWriter {
public:
    explicit ItemRecordWriter(VXMount* mt) : mt_(mt) {}
    void put(VXPKT* mp, const VXSQL& row, uint32_t detail);
    // 1 when album row `art` of the writer's volume has a picture.
    int artAvailable(int64_t art);

private:
    VXMount* mt_;
    VXSQL art_;  // "select f from aa where i=?1", prepared at first use
};

// The item identifier of the row: ".d" for class "d", else ".f", then
// "<vol>x<row>" in hexadecimal and the extension column.
void putFIItemId(VXPKT* mp, const VXSQL& row);

// 1 when album row `art` of the volume has a picture (art state 1 to 14);
// 0 when art is 0, the volume is not mounted or the row has none.
int albumArtAvailable(uint32_t vol, int64_t art);
int albumArtAvailable(VXMount* mt, int64_t art);

// Playing time in seconds: p1 of a video row, pb (length) of an audio row;
// 0 when the column is empty, not a number or not positive.
double getFIDuration(const VXSQL& row, bool isVideo);

// 0 when the row's path is absent, empty or listable (listablePath), -1 when
// it holds a character that must not be listed.
int checkFIPathJSON(const VXSQL& row);
