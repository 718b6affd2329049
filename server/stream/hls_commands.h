// The HLS commands: playlists made by the playlist writer and rewritten,
// segments cut by the segmenter from an encode of our ffmpeg front, streamed
// while they grow, and the stop of a client's encodes.
//
//   m3u8g, m3u8, ts   video at the server's bit rates (older rule set)
//   j.m3u8, j.ts      video at a client profile
//   ja.m3u8, ja.ts    audio
//   dts               stops a client's encodes
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& hlsCommands();
// The item door's stream command: runs `name` for item `id`; the reply is
// either sent already or left in req->mp. -1 when `name` is none of ours.
int hlsStreamCommand(HTTPREQ* req, const char* name, const char* id);
// Ends every running stream encode (the server's clean-up).
void stopStreamEncodes();
