// j.sub: sends a video's subtitle archive (sub_archive.h) as it is stored.
//
//   j.sub?f=<.f video>   the archive, ranges served; -20 without parameters,
//                        -8 when f is no video with a usable probe, -17 when
//                        the video has no archive
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& subtitleCommands();
// The item door's form (".f…?j=j.sub"): -1 when `name` is not ours.
int subtitleStreamCommand(HTTPREQ* req, const char* name, const char* id);
