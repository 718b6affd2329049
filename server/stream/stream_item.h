// What every stream command reads first: its item (a video or song row
// with its media file and derived-file prefix) and its request parameters.
#pragma once
#include <string>
#include <vector>

#include "ffmpeg_info.h"
#include "http.h"

struct StreamItem {
    std::string id;      // canonical ".f<vol>x<row>": playlists, slots and records use this form
    std::string prefix;  // the row's derived-file path without suffix
    std::string path;    // the media file
    std::string ext;     // lower case, without the dot
    double seconds = 0;  // the stored duration, 0 when unknown
    FFmpegInfo probe;    // videos: the stored probe
};

// Resolves a ".f" item of class `cls` ('v' or 'a'): 0, or -36 malformed,
// -6 volume not mounted, -8 no such row, other class or no file.
int resolveItem(const char* f, char cls, StreamItem* out);

bool fileExists(const std::string& path);
const char* param(HTTPREQ* req, const char* name);
int intParam(HTTPREQ* req, const char* name, int fallback);
// The client's track tag, "none" when it gave none.
std::string trackOf(HTTPREQ* req);

// Takes genTSFileMutex: whether an encode of (item, tag) runs.
bool encoderRunning(const std::string& id, const std::string& tag);

struct FFmpegTxcode;

std::vector<std::string> cfgWords(const char* key);
// The encode options of the older rule set, from "-y" to the audio
// channels: picture size and aspect, stream maps, rate control, frame rate,
// presets and the audio settings.
void appendOlderRuleEncode(std::vector<std::string>& a, const FFmpegTxcode& txc, const FFmpegInfo& probe);
void append(std::vector<std::string>& a, const std::vector<std::string>& more);
