// The iTunes library file (an XML property list): its playlists as lists of
// local paths. Read with QXmlStreamReader, in this one unit.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "playlist_import.h"

namespace ctl {

struct ITunesLibrary {
    std::vector<SourceList> playlists;  // those to import, in file order
    size_t tracks = 0;                  // tracks with an id and a location
    std::vector<std::string> log;       // what was seen and dropped, for the log
};

// Playlists of a system kind (Distinguished Kind 2, 3, 4, 10, 22, 26, 31,
// 203), carrying a "Visible" key, or without tracks are left out. Locations
// become paths (ITunesLocationToPath with `folder`). False when the text is
// no well-formed property list (a cut file included): nothing is taken from
// it, so no playlist is deleted for its sake.
bool ParseITunesLibrary(std::string_view xml, const std::string& folder, ITunesLibrary* out, std::string* error);

// The library file of `folder` read and parsed; false when it cannot be read.
bool ReadITunesLibrary(const std::string& file, const std::string& folder, ITunesLibrary* out, std::string* error);

// The iTunes folder when config.json names none: the music folder + "/iTunes".
std::string DefaultITunesFolder();

}  // namespace ctl
