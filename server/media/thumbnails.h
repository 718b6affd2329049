// The pictures the indexer keeps of photos and videos: a thumbnail and a
// large picture of a photo (one pixfit run for both), a thumbnail and a
// full frame of a video (the thumbnail grab). Output paths are the caller's
// own scratch names, so two runs never share a working file.
#pragma once
#include <string>

struct FFmpegInfo;

struct PictureBox {
    unsigned width = 0, height = 0;
};

// The box of a photo's large picture. `size` is the photo's pixel size
// as the photo tool prints it ("1600 x 1200"); without a usable size the
// configured frame box.
PictureBox largePictureBox(const std::string& size, unsigned frameWidth, unsigned frameHeight);

// Makes the photo's thumbnail (box "image.thumbnailWidth" x
// "image.thumbnailHeight") and large picture. 1 when the large picture
// exists afterwards.
int genImageTn(const std::string& photo, const std::string& size, const std::string& thumb,
               const std::string& large);

// Grabs the video's frame into `frame` and its thumbnail into `thumb`.
// 1 when the thumbnail exists afterwards.
int genVideoTn(const std::string& video, const FFmpegInfo& info, const std::string& thumb, const std::string& frame);

// Hands both makers to the indexer.
void installThumbnailMakers();
