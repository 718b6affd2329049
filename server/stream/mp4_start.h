// Sending a stored MP4 from a start time ("?start=<seconds>"): the file is
// cut at the video's key frame at or before that time, with a new index, so
// any player starts there without reading the whole file.
#pragma once
#include <cstdio>

#include "http.h"

// The framework's file-send hook: 1 when it sent the reply (an MP4 with a
// non-zero "start" that could be cut), 0 to let the file go out whole.
int handleVXHttpH264(HTTPREQ* req, FILE* fp);
