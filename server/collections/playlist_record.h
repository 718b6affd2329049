// The JSON of playlists: the playlist record (one pls row) and the writer of
// one list entry. Shares are pls rows too and are written the same way.
//
// Playlist record, members in this order:
//   "i"  ".s<hex>" when the row has recipients (t), else ".p<hex>"
//   "n"  the name with single quotes doubled (Rock''n''roll), as a JSON string
//   "c", "m"  creation and change times
//   "d"  the description, quoted as "n"; only when not empty
//   "j"  the number of entries
//   "k"  the kind letter
//   "t"  the recipients; only when not empty
//   "f"  the first entry at the record's detail with at most one group
//        member, or {} when it shows nothing; only when the list has one
//
// `lock`: 1 makes a read of pls take vxDBMutex; 0 says the caller holds it.
//
// A playlist met again while its own record or listing is being written (it
// holds itself, directly or through others) is written without its "f" and
// not followed further; so is one nested 32 deep.
#pragma once
#include <cstdint>
#include <string_view>

#include "sql.h"
#include "vxpkt.h"

// The name of the one cart playlist (it collects items before they are
// shared); listings never show it.
extern const char* const shopping_cart_ps;

// Column positions in a "select *" row of pls.
enum PlsColumn : int {
    kPlsI = 0, kPlsN = 1, kPlsC = 2, kPlsM = 3, kPlsD = 4, kPlsL = 5, kPlsJ = 6, kPlsT = 7, kPlsK = 11,
};

// Writes the record of the full pls row the statement stands on.
void putPLItemEx(int lock, VXPKT* mp, const VXSQL& row, uint32_t detail);

// Writes one list entry, preceded by "," when *count is above 0, and adds 1
// to *count: returns 1. Returns 0 and writes nothing when the entry shows
// nothing (a file or folder whose volume is unmounted or row is gone, a
// deleted playlist, anything unknown). At detail 0 every entry shows as
// {"i":"<entry>"} (a group as its ".g<n>"). `limit` caps the members of a
// group; 0 means all.
int putFIItemEx(int lock, uint32_t limit, VXPKT* mp, std::string_view entry, uint32_t detail, int* count);

// Marks a playlist as being written for its life (see above); dopls holds
// one around the entries it lists.
class PlaylistBeingWritten {
public:
    explicit PlaylistBeingWritten(int64_t id);
    ~PlaylistBeingWritten();
    PlaylistBeingWritten(const PlaylistBeingWritten&) = delete;
    PlaylistBeingWritten& operator=(const PlaylistBeingWritten&) = delete;
    static bool active(int64_t id);
};
