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

// The playlist number of the request's "i" (0 when absent or not an id).
int64_t playlistIdOf(const HTTPREQ* req);
