// The server's configuration keys, defined with their defaults before vx.cnf
// is read. Handlers read a key's current value through its handle.
#pragma once
#include "cfg.h"

// The version text the server reports (schema versions: library_state.h).
inline constexpr const char* kAppVersion = "0-1-2-130802-a";
inline constexpr unsigned fiVersion = 1;

struct AppConfig {
    PUVal indexHiddenFile, vxMaxTmpTables, videoPreview, videoBgtask, videoSmall, videoMedium,
        videoLarge, videoTestDuration, videoThumbnailWidth, videoThumbnailHeight, videoRtsTSDuration,
        audioRtsAudioTSDuration, videoRtsTSDurationNoTx, videoRtsTSDurationTx, imageThumbnailWidth,
        imageThumbnailHeight, imagePreviewWidth, imagePreviewHeight, imageFrameWidth, imageFrameHeight,
        imageMinFileSize, coldDownTime, extraFFMPEGOpts, ffmpegCfg, ffpreset, albumArtUpdateInterval,
        defaultAVProfile, defaultCacheTTL, copyCacheTTL, txCacheAccessTTL, txCacheCleanupInt,
        txCacheMax, shareTTL, oldBrenlaDataDIR, brenlaDataDIR, myVXDomain, myVXServerDomain,
        myVXServer, myDCURL;
};

// Defines every key in its order; returns the version text.
const char* appCfgInit();
// The handles; valid after appCfgInit.
const AppConfig& appCfg();
