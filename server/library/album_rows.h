// Album rows (aa) of a volume: one per album title and artist, found or
// made while a song is indexed, with the album picture.
#pragma once
#include <cstdint>
#include <string>

struct VXMount;

// What the tag lines of one song say about its album.
struct SongAlbum {
    std::string album;        // "" when the song names no album
    std::string artist;       // the track artist
    std::string albumArtist;  // "" when none
    bool embeddedCover = false;
};

// The artist an album row is keyed by: the album artist when there is one
// and aav is 0 (rows keyed by album artist), else the track artist.
const std::string& albumRowArtist(const SongAlbum& song, uint32_t curAAV);

// The audio-tag version the volume's rows were made with (0 when the tag
// tool's version is not the compiled-in one).
uint32_t currentAAV(VXMount* mt);

// The aa row of the song's album, made when missing: its picture comes from
// the embedded cover (extracted through `coverBase`, a scratch base name of
// the caller's own) or a cover file in the song's folder, shrunk into the
// album picture. Returns the row number, 0 when the song has no album or
// the row cannot be made.
int64_t albumRowForSong(VXMount* mt, const std::string& songPath, const SongAlbum& song, uint32_t curAAV,
                        const std::string& coverBase);
