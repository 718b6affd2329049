// What the browsing command files share.
#pragma once
#include <cstdint>
#include <string>

#include "http.h"
#include "mount.h"

int jls(HTTPREQ* req);
int jlt(HTTPREQ* req);
int jlv(HTTPREQ* req);
int jfi(HTTPREQ* req);
int jdi(HTTPREQ* req);
int jrfi(HTTPREQ* req);
int jor(HTTPREQ* req);

// `],"t":<now>}`: the end of every listing.
void putListEnd(VXPKT* mp);

// The detail level of a request ("d").
uint32_t detailOf(const HTTPREQ* req);
