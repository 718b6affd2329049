// What the playlist command files share.
#pragma once
#include <cstdint>
#include <string>

#include "http.h"

int jpc(HTTPREQ* req);
int jpm(HTTPREQ* req);
int jpx(HTTPREQ* req);
int jpa(HTTPREQ* req);
int jpag(HTTPREQ* req);
int jpd(HTTPREQ* req);
int jpe(HTTPREQ* req);
int jpr(HTTPREQ* req);
int jpq(HTTPREQ* req);
int jpg(HTTPREQ* req);

// {"s":0,"l":[<playlist record>,...]} of the pls rows that `rows` (a
// condition the server wrote, no client text) and the kind filter "k" take,
// in "l", "o" pages, with "c" (all of them) when "l" is given and "o" is 0.
// The records are written while the statement is stepped, under vxDBMutex.
int listPlaylists(HTTPREQ* req, const std::string& rows);

// The playlist number of the request's "i" (0 when absent or not an id).
int64_t playlistIdOf(const HTTPREQ* req);
