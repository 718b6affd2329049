// Single-file streams a client plays while the server still writes them:
// the client-profile MP4 (j.mp4, its progress j.pmp4), an MP3 of audio that
// clients cannot play (j.mp3) and an FLV that starts at a byte position
// (j.flv).
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& progressiveCommands();
// The item door's form: -1 when `name` is none of these.
int progressiveStreamCommand(HTTPREQ* req, const char* name, const char* id);
