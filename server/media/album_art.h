// Album art from the album-art web service: a pass over a volume's albums
// that have no art yet, run by the volume's timer.
//
// The flag word f of an album row (aa): bits 0-3 the art state (0 none yet,
// 1 embedded in a track, 2 a cover file, 3 from the service, 15 the service
// has none), bits 4-7 the failed look-ups. Albums in state 0 with fewer than
// 15 failures are asked for; a picture the service names is shrunk into the
// album thumbnail box as the album's "m.jpg" (always a JPEG).
//
// Configuration: "myAlbumArtServer" (host, optional ":port"; empty: no
// service), "myAlbumArtServerKey" (signs each request), "albumArtCAFile"
// (certificates trusted besides the system's), "albumArtUpdateInterval".
#pragma once
#include <functional>
#include <string>

#include "http_client.h"

struct VXMount;

// One pass over the volume's albums, then the volume's timer is armed for
// the next: in 5 s while no service is configured (nothing is fetched),
// else after "albumArtUpdateInterval". Stops early when the volume shuts
// down, and when the service cannot be reached (the albums left stay as
// they are). REQUIRES: the caller holds a reference to mt.
void updateAlbumArt(VXMount* mt);

// What the service key signs for an album, and the address asked.
std::string albumArtSignedText(const std::string& artist, const std::string& album);
std::string albumArtRequestUrl(const std::string& host, const std::string& artist,
                               const std::string& album, const std::string& key);

// The pass's way to the network; tests put fakes in. Both default to the
// framework's fetches.
struct AlbumArtNet {
    std::function<VXHttpResult(const VXHttpGet&, std::string*)> getText = vxHttpGetText;
    std::function<VXHttpResult(const VXHttpGet&, const std::string&)> getFile = vxHttpGetFile;
};
void setAlbumArtNet(AlbumArtNet net);
