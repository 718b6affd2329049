/*
 * Defines each configuration key with its default through pcfgDef and keeps the returned handles
 * in one file-local AppConfig, which appCfg hands out. appCfgInit must run before any handle from
 * appCfg is read. num defines a 32-bit unsigned key and text a text key. appCfgInit returns the
 * version text.
 */
#include "app_config.h"

namespace {
// The only instance: its handles stay unset until appCfgInit fills them.
AppConfig config;

PUVal num(const char* key, uint32_t def) { return pcfgDef(key, PCFG_UINT32, def); }
PUVal text(const char* key, const char* def) { return pcfgDef(key, PCFG_TEXT, def); }
}  // namespace

const AppConfig& appCfg() { return config; }

const char* appCfgInit() {
    AppConfig& c = config;
    c.indexHiddenFile = num("indexHiddenFile", 0);
    c.vxMaxTmpTables = num("vxMaxTmpTables", 20);
    c.videoPreview = num("video.preview", 1);
    c.videoBgtask = num("video.bgtask", 1);
    c.videoSmall = num("video.small", 300);
    c.videoMedium = num("video.medium", 500);
    c.videoLarge = num("video.large", 1500);
    // 4294967295 is the largest 32-bit unsigned value.
    c.videoTestDuration = num("video.testDuration", 4294967295u);
    c.videoThumbnailWidth = num("video.thumbnailWidth", 204);
    c.videoThumbnailHeight = num("video.thumbnailHeight", 153);
    c.videoRtsTSDuration = num("video.rtsTSDuration", 10);
    c.audioRtsAudioTSDuration = num("audio.rtsAudioTSDuration", 5);
    c.videoRtsTSDurationNoTx = num("video.rtsTSDurationNoTx", 10);
    c.videoRtsTSDurationTx = num("video.rtsTSDurationTx", 5);
    c.imageThumbnailWidth = num("image.thumbnailWidth", 210);
    c.imageThumbnailHeight = num("image.thumbnailHeight", 210);
    c.imagePreviewWidth = num("image.previewWidth", 480);
    c.imagePreviewHeight = num("image.previewHeight", 360);
    c.imageFrameWidth = num("image.frameWidth", 1000);
    c.imageFrameHeight = num("image.frameHeight", 750);
    c.imageMinFileSize = num("image.minFileSize", 100000);
    c.coldDownTime = num("coldDownTime", 10);
    c.extraFFMPEGOpts = text("extraFFMPEGOpts", "");
    c.ffmpegCfg = text("ffmpegCfg", "");
    c.ffpreset = text("ffpreset", "ultrafast2");
    c.albumArtUpdateInterval = num("albumArtUpdateInterval", 86400);
    // A nullptr default gives a text key no default value; the two data directory keys below work
    // the same way.
    c.defaultAVProfile = text("defaultAVProfile", nullptr);
    c.defaultCacheTTL = num("defaultCacheTTL", 86400);
    c.copyCacheTTL = num("copyCacheTTL", 3600);
    c.txCacheAccessTTL = num("txCacheAccessTTL", 3600);
    c.txCacheCleanupInt = num("txCacheCleanupInt", 86400);
    c.txCacheMax = num("txCacheMax", 20000);
    // Same key and default (259200) as shareTTL() in share_store.cc reads through pcfgNumber.
    c.shareTTL = num("shareTTL", 259200);
    c.oldBrenlaDataDIR = text("OldBrenlaDataDIR", nullptr);
    c.brenlaDataDIR = text("BrenlaDataDIR", nullptr);
    // The cloud end points; this build ships without a cloud, so they name
    // nothing that resolves until an owner configures one.
    c.myVXDomain = text("myVXDomain", "brenla.invalid");
    c.myVXServerDomain = text("myVXServerDomain", "brenla.invalid");
    c.myVXServer = text("myVXServer", "service.brenla.invalid");
    c.myDCURL = text("myDCURL", "https://service.brenla.invalid/dc");
    return kAppVersion;
}
