// Which kind of media a file extension names, for the indexer's branches.
#pragma once
#include <string_view>

enum class MediaKind { None, Video, Audio, Image };

// ext: with or without its dot, any case (".MP4", "mp4").
MediaKind mediaKindOfExt(std::string_view ext);
