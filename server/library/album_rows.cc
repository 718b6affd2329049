/*
 * Finds or makes the album row of a song while it is indexed. An existing row of the same album
 * title and artist is returned untouched. Otherwise a picture is chosen: first the song's embedded
 * cover, extracted to a scratch name; then a cover file in the song's folder, or in the folder
 * above a disc folder. The row is inserted with the picture's source in f, and the picture is
 * shrunk into the row's m.jpg. f is set back to 0 when that fails.
 */
#include "album_rows.h"

#include <cctype>
#include <ctime>

#include "cfg.h"
#include "change_times.h"
#include "files.h"
#include "index_tools.h"
#include "library_state.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "sql.h"

namespace {

// The first name found wins, so the capitalised spelling is tried before the lowercase one.
constexpr const char* kCoverNames[] = {"Folder.jpg", "folder.jpg", "Cover.jpg", "cover.jpg", "front.jpg", "Front.jpg"};

// A bare name has no folder and gives "."; "a/b/c.mp3" gives "a/b".
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "Disc 1", "CD2", "disc-3": a folder of one disc of an album, whose cover
// usually sits in the album folder above it.
bool isDiscFolder(const std::string& folder) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
    std::string name = folder.substr(folder.rfind('/') + 1);
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"disc", "disk", "cd"}) {
        size_t n = std::char_traits<char>::length(word);
        // The word must be followed by a digit, space, '-' or '_'. "cd2" and "disc 1" match;
        // "cdtracks" and a bare "cd" do not.
        if (lower.compare(0, n, word) == 0 && lower.size() > n &&
            (std::isdigit(static_cast<unsigned char>(lower[n])) || lower[n] == ' ' || lower[n] == '-' ||
             lower[n] == '_'))
            return true;
    }
    return false;
}

// Returns "" when no cover name exists as a regular file; callers test for empty.
std::string coverFileIn(const std::string& folder) {
    for (const char* name : kCoverNames) {
        std::string p = folder + "/" + name;
        if (pFileType(p) == PFT_FILE) return p;
    }
    return "";
}

}  // namespace

const std::string& albumRowArtist(const SongAlbum& song, uint32_t curAAV) {
    // With a nonzero curAAV the track artist keys the row even when an album artist is set.
    return !song.albumArtist.empty() && curAAV == 0 ? song.albumArtist : song.artist;
}

uint32_t currentAAV(VXMount* mt) { return metapickVersion() == aaVersion ? vxMntGetCfgUInt32(mt, "aav") : 0; }

int64_t albumRowForSong(VXMount* mt, const std::string& songPath, const SongAlbum& song, uint32_t curAAV,
                        const std::string& coverBase) {
    // A song without an album gets no row, and 0 tells the caller to leave pi unset.
    if (song.album.empty()) return 0;
    const std::string& artist = albumRowArtist(song, curAAV);
    int64_t row = 0;
    {
        VXSQL q;
        // A found row is returned at once, so a row's picture is only chosen when the row is first
        // made.
        if (vxBeginSQL(&q, mt->db, "select i from aa where a='%Q' and n='%Q';", song.album.c_str(),
                       artist.c_str()) == 0 &&
            vxStepSQL(&q) == 1)
            return q.i64(0);
    }
    std::string picture, extracted;
    int artState = 0;
    if (song.embeddedCover) {
        extractCover(songPath, coverBase);
        // extractCover writes coverBase plus its own extension; .jpg is checked before .png.
        for (const char* ext : {".jpg", ".png"}) {
            if (pFileType(coverBase + ext) == PFT_FILE) {
                picture = extracted = coverBase + ext;
                // artState is stored in f: 1 for an embedded cover, 2 for a cover file, 0 for
                // none.
                artState = 1;
                break;
            }
        }
    }
    if (picture.empty()) {
        std::string folder = folderOf(songPath);
        picture = coverFileIn(folder);
        // For "Album/Disc 1/track.mp3" the song folder has no cover, so "Album" is searched.
        if (picture.empty() && isDiscFolder(folder)) picture = coverFileIn(folderOf(folder));
        if (!picture.empty()) artState = 2;
    }
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // The album-art change time moves only when a picture was found.
    if (artState) albumArtMod(now);
    {
        // The number comes back with the insert itself: a request thread may
        // insert into the same connection at the same time.
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "insert into aa (a,n,f) values ('%Q','%Q',%d) returning i;", song.album.c_str(),
                       artist.c_str(), artState) == 0 &&
            vxStepSQL(&q) == 1) {
            row = q.i64(0);
            // The second step finishes the statement, so the insert is complete before the picture
            // is made.
            vxStepSQL(&q);
            ++mt->updateAlbumNeeded;
        }
    }
    if (row && artState) {
        std::string target = mkTFile(mt->tdbDir, static_cast<uint64_t>(row), "m.jpg");
        bool made = !target.empty() && vxMkdirs(folderOf(target)) &&
                    resizePicture(picture, target, pcfgNumber("image.thumbnailWidth", 210),
                                  pcfgNumber("image.thumbnailHeight", 210));
        // The row keeps f=0 when no thumbnail could be written, so it claims no picture.
        if (!made) doSqlExec(mt->db, "update aa set f=0 where i=%Ld;", row);
    }
    // Only the extracted copy is removed; cover files found in folders stay where they are.
    if (!extracted.empty()) vxDeletePath(extracted);
    return row;
}
