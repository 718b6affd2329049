/*
 * Answers the HLS commands. Each handler resolves the item named by "f". It then either builds a
 * playlist through the segweaver tool and rewrites its lines into requests of this server, or
 * plans an ffmpeg encode piped into the slicemill segmenter and streams the requested segment
 * while it grows. Encode planning and start-up run under genTSFileMutex, so concurrent requests
 * for one chunk see a single plan. Serving happens after the lock is dropped, because
 * sendGrowingFile may wait a long time. Playlists are built once, kept on disk beside the item's
 * prefix, and read back on later requests; hlsCommands and hlsStreamCommand both reach the
 * handlers through kStreamCommands.
 */
#include "hls_commands.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "cfg.h"
#include "encode_job.h"
#include "stream_item.h"
#include "encoder_slots.h"
#include "errors.h"
#include "ffmpeg_info.h"
#include "ffmpeg_txcode.h"
#include "files.h"
#include "growing_file.h"
#include "hls_text.h"
#include "item_id.h"
#include "jobs.h"
#include "log.h"
#include "media_tx.h"
#include "mount.h"
#include "paths.h"
#include "probe_store.h"
#include "process.h"
#include "sql.h"
#include "stream_runner.h"
#include "tfiles.h"
#include "trace_bits.h"
#include "tx_config.h"
#include "tx_runner.h"
#include "vxpkt.h"

namespace {

// ok is set only from whether the file opened, so callers test ok rather than whether the returned
// text is empty.
std::string readWhole(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes to a temporary name beside path and then moves it into place with vxRename, so path
// itself is never the file being written; the process id in the name keeps processes from sharing
// one temporary file.
void writeWhole(const std::string& path, const std::string& text) {
    std::string tmp = path + ".w" + std::to_string(::getpid());
    {
        // The inner scope closes the stream, flushing the text to disk, before the rename runs.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    vxRename(tmp, path);
}

// Playlists go out whole with the playlist type.
int sendPlaylist(HTTPREQ* req, const std::string& text) {
    // Anything already in the reply buffer is dropped; the text stays in req->mp for the caller to
    // send, which the 0 result signals.
    req->mp->clear();
    mpPutStr(req->mp, text.c_str());
    req->contentType = httpConstContentM3U8;
    return 0;
}

// Creates the folders of everything before the last slash of prefix, so files named "<prefix>-..."
// can be written; a prefix without a slash needs none.
void makeParentFolder(const std::string& prefix) {
    size_t slash = prefix.rfind('/');
    if (slash != std::string::npos) vxMkdirs(prefix.substr(0, slash));
}

// Runs the playlist writer; its files appear beside `base`.
bool runSegweaver(const std::vector<std::string>& args, const char* logKey) {
    // Without a tool path nothing runs and the result is false. Otherwise the tool's output is
    // discarded, it gets 60 seconds, and only whether the run succeeded comes back.
    std::string program = txToolPath("segweaver");
    if (program.empty()) return false;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The full command line is logged only when the command-trace event bit is set.
    if (txEventMask() & kEvtTxCommand) plog(2, "%s,%s", logKey, txJoinArgs(argv).c_str());
    os::RunOptions opts;
    opts.output = os::Output::kDiscard;
    opts.timeLimit = std::chrono::seconds(60);
    return os::runProcess(argv, opts).ok();
}

// "segweaver <seconds> 3 D t BASE t 1 123000", or from the media file when
// the duration is unknown.
bool makeChunkPlaylist(const StreamItem& item, int segment, const std::string& base, double seconds,
                       const char* logKey) {
    // With a known duration the playlist is made from whole seconds, truncated (95.7 passes "95",
    // mode "3"); with none, from the media file itself (mode "0").
    makeParentFolder(base);
    std::string source = seconds > 0 ? std::to_string(static_cast<long long>(seconds)) : vx::format("%W", item.path.c_str());
    return runSegweaver({source, seconds > 0 ? "3" : "0", std::to_string(segment), "t", vx::format("%W", base.c_str()),
                         "t", "1", "123000"},
                        logKey);
}

// ---- Encodes ----------------------------------------------------------------

// Where the encode's output starts in time and where its key frames go, so a
// client that seeks finds a frame at every segment start.
void timeOptions(std::vector<std::string>& a, int firstChunkIndex, int segment, bool keyFrames) {
    // Example: firstChunkIndex 3 with 10-second segments shifts output timestamps by 30 s,
    // matching the -ss seek callers put before the input; the key-frame expression forces a frame
    // at t = 0, 10, 20 and so on.
    if (firstChunkIndex > 0) append(a, {"-output_ts_offset", std::to_string(firstChunkIndex * segment)});
    if (keyFrames) append(a, {"-force_key_frames", vx::format("expr:gte(t,n_forced*%d)", segment)});
}

// The segmenter reads the encode from stdin ("-"). doTs passes the chunk offset as startChunk with
// skip 0, while the client and audio encodes pass 0 as startChunk and the offset as skip.
std::vector<std::string> segmenterArgs(int startChunk, int segment, const std::string& prefix, int skip,
                                       const std::string& name, int slot) {
    return {txToolPath("slicemill"), "-", "1", std::to_string(startChunk), std::to_string(segment),
            vx::format("%W", prefix.c_str()), std::to_string(skip), "0", name, "noused", std::to_string(slot)};
}

// A negative result from sendGrowingFile means nothing was sent yet, so an ordinary error reply
// can still go out; once bytes were sent the result is 0 either way.
int serveSegment(HTTPREQ* req, const std::string& id, const std::string& tag, const std::string& segment,
                 std::chrono::milliseconds openWait) {
    GrowOptions limits;
    limits.openWait = openWait;
    int rc = sendGrowingFile(req, segment, segment + ".p", httpConstContentMPEGTS,
                             [&] { return encoderRunning(id, tag); }, limits);
    return rc < 0 ? replyError(req, rc) : 0;
}

// ---- Video at the server's rates ----------------------------------------------

constexpr const char* kRates[] = {"300000", "500000", "1500000"};

// The group playlist is built once per item and direction ("d" nonzero lists the rates highest
// first) and served from disk afterwards.
int doM3u8g(HTTPREQ* req, const char* f) {
    StreamItem item;
    if (int rc = resolveItem(f, 'v', &item)) return replyError(req, rc == kErrBadItemId ? kErrFileNotFound : rc);
    bool descending = intParam(req, "d", 0) != 0;
    std::string group = item.prefix + (descending ? "-321group.m3u8" : "-123group.m3u8");
    bool ok = false;
    std::string text = readWhole(group, &ok);
    if (ok) return sendPlaylist(req, text);

    int segment = static_cast<int>(txCfgNumber("video.rtsTSDuration", 10));
    // segweaver writes its raw playlists under "<prefix>-t"; they are rewritten into this server's
    // requests and then deleted.
    std::string raw = item.prefix + "-t";
    makeParentFolder(item.prefix);
    std::vector<std::string> args = {vx::format("%W", item.path.c_str()), "0", std::to_string(segment), "t",
                                     vx::format("%W", raw.c_str()), "t", "3"};
    if (descending)
        args.insert(args.end(), {kRates[2], kRates[1], kRates[0]});
    else
        args.insert(args.end(), std::begin(kRates), std::end(kRates));
    // The run's result is not checked here; a missing raw group file below is what turns a failed
    // run into an error reply.
    runSegweaver(args, "dbghls");
    std::string rawGroup = readWhole(raw + "_group.m3u8", &ok);
    vxDeletePath(raw + "_group.m3u8");
    if (!ok) return replyError(req, kErrOperationFailed);
    // With raw "<prefix>-t", a raw line "t<prefix>-t-300k.m3u8" matches the prefix "t<prefix>-t-"
    // and becomes "m3u8?f=<id>&b=300k.m3u8".
    text = rewriteGroupPlaylist(rawGroup, "t" + raw + "-", item.id);
    for (int kbps : {300, 500, 1500}) {
        std::string variant = vx::format("%s-%dk.m3u8", item.prefix.c_str(), kbps);
        std::string rawVariant = vx::format("%s-%dk.m3u8", raw.c_str(), kbps);
        bool have = false;
        std::string v = readWhole(rawVariant, &have);
        // A variant already on disk is kept, so building the other direction's group does not
        // replace variants that segments already refer to.
        if (have && !fileExists(variant)) writeWhole(variant, rewriteVariantPlaylist(v, item.id));
        vxDeletePath(rawVariant);
    }
    // The group is written last, after the variants, so a later request that finds it skips the
    // whole build.
    writeWhole(group, text);
    return sendPlaylist(req, text);
}

// Only a name parseVariantName accepts ("<n>k.m3u8") is joined to the prefix, and the playlist
// must already exist from an m3u8g build.
int doM3u8(HTTPREQ* req, const char* f) {
    const char* b = param(req, "b");
    if (!b) return replyError(req, kErrIncompleteRequest);
    StreamItem item;
    if (int rc = resolveItem(f, 'v', &item)) return replyError(req, rc == kErrBadItemId ? kErrFileNotFound : rc);
    int kbps = 0;
    if (!parseVariantName(b, &kbps)) return replyError(req, kErrFileNotFound);
    bool ok = false;
    std::string text = readWhole(item.prefix + "-" + b, &ok);
    return ok ? sendPlaylist(req, text) : replyError(req, kErrFileNotFound);
}

// b such as "300k-12.ts" gives rate 300 and chunk 12, and the tag "300k" names the encode. Chunk
// 12 with 10-second segments seeks to 110 s (k = 11) and passes 11 as the segmenter's start chunk.
int doTs(HTTPREQ* req, const char* f) {
    const char* b = param(req, "b");
    if (!b) return replyError(req, kErrIncompleteRequest);
    StreamItem item;
    if (int rc = resolveItem(f, 'v', &item)) return replyError(req, rc == kErrBadItemId ? kErrFileNotFound : rc);
    int kbps = 0, chunk = 0;
    if (!parseSegmentName(b, &kbps, &chunk)) return replyError(req, kErrFileNotFound);
    std::string tag = std::to_string(kbps) + "k", track = trackOf(req);
    std::string segment = item.prefix + "-" + b;
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        // Only when planOutput answers Start, meaning no running encode or cache entry covers this
        // chunk, are ffmpeg and segmenter arguments built.
        if (planOutput(item.id, tag, track, segment, false, chunk) == OutputPlan::Start) {
            FFmpegTxcode txc;
            // This failure returns before any slot is taken.
            if (!computeFFMPegTxCode(txc, item.probe, 2, kbps, 0xFFFFFFFF)) return replyError(req, kErrOperationFailed);
            SlotTicket ticket = getFFMPEGTrackId(item.id, tag, track, chunk);
            // With no free slot the request fails at once rather than waiting.
            if (!ticket.slot) return replyError(req, kErrResourceUnavailable);
            int segmentSeconds = static_cast<int>(txCfgNumber("video.rtsTSDuration", 10));
            int k = chunk - 1;
            StreamPipe pipe;
            auto& a = pipe.encoder;
            a.push_back(txToolPath("ffmpeg"));
            append(a, cfgWords("ffmpegCfg"));
            if (k > 0) append(a, {"-ss", std::to_string(k * segmentSeconds)});
            append(a, {"-i", vx::format("%W", item.path.c_str()), "-smstats", std::to_string(ticket.slot)});
            appendOlderRuleEncode(a, txc, item.probe);
            append(a, cfgWords("extraFFMPEGOpts"));
            timeOptions(a, k, segmentSeconds, true);
            append(a, {"-f", "mpegts", "-"});
            // The rate goes to the segmenter in bits per second, e.g. 300 becomes "300000".
            pipe.segmenter = segmenterArgs(k, segmentSeconds, item.prefix, 0, std::to_string(kbps * 1000), ticket.slot);
            EncodeJob job{ticket, pipe, "dbgents"};
            job.segmentFamily = item.prefix + "-" + tag;
            job.cache = {item.id, tag, pcfgNumber("defaultCacheTTL", 86400)};
            startEncode(job);
        }
    }
    // Served after the lock is released, looking for the segment every 200 ms at most.
    return serveSegment(req, item.id, tag, segment, std::chrono::milliseconds(200));
}

// ---- Video at a client profile --------------------------------------------------

int clientSegmentSeconds(int avTx) {
    // avTx 2 uses the Tx duration (5 by default), every other value the NoTx one (10 by default).
    // Playlists and encodes both take it from here, so their chunk numbers map to the same times.
    return static_cast<int>(avTx == 2 ? txCfgNumber("video.rtsTSDurationTx", 5)
                                      : txCfgNumber("video.rtsTSDurationNoTx", 10));
}

// Starts the encode that writes chunk `chunk` of `item` at a client profile
// for `track`, unless a running encode or the cache already covers it. The
// caller holds genTSFileMutex. 0, or the error to answer.
int startClientEncode(const StreamItem& item, int profile, int avTx, int lang, int chunk, const std::string& track) {
    std::string tag = clientProfileTag(profile, avTx, lang);
    // Example: prefix P, tag "312", chunk 4 gives "P-312-4.ts".
    std::string segment = vx::format("%s-%s-%d.ts", item.prefix.c_str(), tag.c_str(), chunk);
    // The first chunk of the encode that wrote this item's segments: an
    // older segment before it may be from another encode.
    bool stale = false;
    // The .start file's first line reads "first, last". When the requested chunk lies before
    // first, the segment file on disk is passed to planOutput as stale; a missing or unreadable
    // file leaves stale false.
    int first = 0, last = 0;
    std::ifstream start(vx::format("%s-%s.start", item.prefix.c_str(), tag.c_str()));
    std::string line;
    if (start && std::getline(start, line) && std::sscanf(line.c_str(), "%d, %d", &first, &last) == 2) {
        plog(3, "gents: start_chunk = %d, end_chunk = %d", first, last);
        stale = first > chunk;
    }
    // Any plan but Start means a running encode or the cache already covers the chunk, so there is
    // nothing to start.
    if (planOutput(item.id, tag, track, segment, stale, chunk) != OutputPlan::Start) return 0;
    SlotTicket ticket = getFFMPEGTrackId(item.id, tag, track, chunk);
    if (!ticket.slot) return kErrResourceUnavailable;
    MediaInfo info = mediaInfoFromProbe(item.probe);
    debugAVTX(item.id.c_str(), info, item.probe.mediaCap, kTxMPEGTS, profile, avTx);
    std::string options;
    std::string avProfile = txCfgText("defaultAVProfile", "");
    if (!getFFMpegParams(info, item.probe.mediaCap, kTxMPEGTS, profile, avTx,
                         avProfile.empty() ? nullptr : avProfile.c_str(), &options)) {
        // The slot taken above is handed back when no parameters are found, so it stays free for
        // other encodes.
        releaseFFMPEGTrackId(ticket);
        return kErrResourceUnavailable;
    }
    uint32_t audio = item.probe.audioMap;
    if (lang > 0) {
        // Each audio track has a 4-bit field in audioIndex: lang 2 takes bits 4 to 7, so
        // audioIndex 0x31 gives stream 3; lang 0 keeps the probe's audioMap.
        uint32_t index = (item.probe.audioIndex >> (4 * (lang - 1))) & 0xF;
        plog(3, "audioIndex = %d, mapIndex = %d, audioMap = %d\n", item.probe.audioIndex, index, audio);
        audio = index;
    }
    // A copied video stream is not re-encoded, so no key frames are forced for it below, and it
    // gets copyCacheTTL instead of defaultCacheTTL.
    bool copy = options.find("-vcodec copy") != std::string::npos;
    int segmentSeconds = clientSegmentSeconds(avTx);
    int k = chunk - 1;
    StreamPipe pipe;
    auto& a = pipe.encoder;
    a.push_back(txToolPath("ffmpeg"));
    // -re2 goes on every track whose name lacks "DOWNLOAD".
    if (track.find("DOWNLOAD") == std::string::npos) a.push_back("-re2");
    append(a, cfgWords("ffmpegCfg"));
    append(a, {"-analyzeduration", "2000000"});
    if (k > 0) append(a, {"-ss", std::to_string(k * segmentSeconds)});
    append(a, {"-i", vx::format("%W", item.path.c_str()), "-smstats", std::to_string(ticket.slot)});
    // The parameter text is split on whitespace into separate arguments.
    std::istringstream words(options);
    for (std::string w; words >> w;) a.push_back(w);
    // Explicit maps are added only when both a video and an audio stream are known; otherwise
    // ffmpeg picks its own streams.
    if (item.probe.videoMap != kFFmpegNoStream && audio != kFFmpegNoStream)
        append(a, {"-map", vx::format("0.%u", item.probe.videoMap), "-map", vx::format("0.%u", audio)});
    append(a, cfgWords("extraFFMPEGOpts"));
    timeOptions(a, k, segmentSeconds, !copy);
    // Each sound frame in a packet of its own: a player takes in a sound
    // packet once the next one begins, and with the muxer's default of about
    // 2.9 KB that is a third of a second of sound after the stream starts.
    append(a, {"-pes_payload_size", "0", "-f", "mpegts", "-"});
    // Segments are numbered from 0 here, with the chunk offset k passed as skip.
    pipe.segmenter = segmenterArgs(0, segmentSeconds, item.prefix, k, tag, ticket.slot);
    EncodeJob job{ticket, pipe, "dbgenjts"};
    job.segmentFamily = item.prefix + "-" + tag;
    job.cache = {item.id, tag, copy ? pcfgNumber("copyCacheTTL", 3600) : pcfgNumber("defaultCacheTTL", 86400)};
    startEncode(job);
    return 0;
}

// A player that names the chunk it will ask for first ("c", with its track
// "t" and language "l" as for j.ts) has its encode started with the
// playlist: the encoder's start-up then runs while the player reads the
// playlist and sets itself up, instead of after its first segment request.
int doJM3u8(HTTPREQ* req, const char* f) {
    // Unlike the segment commands, a bad item id is answered as it is, not as file-not-found.
    StreamItem item;
    if (int rc = resolveItem(f, 'v', &item)) return replyError(req, rc);
    int profile = clampProfile(intParam(req, "b", 0)), avTx = clampAvTx(intParam(req, "a", 0));
    int segment = clientSegmentSeconds(avTx);
    int ahead = intParam(req, "c", 0);
    // Starts early only for a chunk that begins before the item ends, or for any chunk when the
    // duration is unknown. Example: 5-second segments and a 42 s item: chunk 9 starts at 40 s and
    // is started; chunk 10 starts at 45 s and is not.
    if (ahead > 0 && (item.seconds <= 0 || (ahead - 1) * static_cast<double>(segment) < item.seconds)) {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        // The segment request reports what goes wrong here.
        startClientEncode(item, profile, avTx, clampLang(intParam(req, "l", 0)), ahead, trackOf(req));
    }
    // The playlist is kept per item and segment length, as "<prefix>-<seconds>-123k.m3u8", and
    // built only when missing.
    std::string base = vx::format("%s-%d", item.prefix.c_str(), segment);
    std::string playlist = base + "-123k.m3u8";
    if (!fileExists(playlist)) makeChunkPlaylist(item, segment, base, item.seconds, "dbgjhls");
    bool ok = false;
    std::string text = readWhole(playlist, &ok);
    if (!ok) return replyError(req, kErrOperationFailed);
    // Each "tt-123k-<n>.ts" line becomes "j.ts?f=<id>&b=<profile>&a=<avTx>&c=<n>"; the language
    // and track are not part of these requests.
    return sendPlaylist(req, rewriteChunkPlaylist(text, vx::format("j.ts?f=%s&b=%d&a=%d&c=", item.id.c_str(), profile, avTx)));
}

int doJTs(HTTPREQ* req, const char* f) {
    StreamItem item;
    if (int rc = resolveItem(f, 'v', &item)) return replyError(req, rc == kErrBadItemId ? kErrFileNotFound : rc);
    int profile = clampProfile(intParam(req, "b", 0)), avTx = clampAvTx(intParam(req, "a", 0));
    int lang = clampLang(intParam(req, "l", 0));
    // A missing, zero or negative "c" means the first chunk.
    int chunk = intParam(req, "c", 1);
    if (chunk <= 0) chunk = 1;
    std::string tag = clientProfileTag(profile, avTx, lang);
    std::string segment = vx::format("%s-%s-%d.ts", item.prefix.c_str(), tag.c_str(), chunk);
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        // Errors from planning or start-up are answered before any serving begins.
        if (int rc = startClientEncode(item, profile, avTx, lang, chunk, trackOf(req))) return replyError(req, rc);
    }
    return serveSegment(req, item.id, tag, segment, std::chrono::milliseconds(200));
}

// ---- Audio ------------------------------------------------------------------------

int audioSegmentSeconds() { return static_cast<int>(txCfgNumber("audio.rtsAudioTSDuration", 5)); }

int doJaM3u8(HTTPREQ* req, const char* f) {
    StreamItem item;
    if (int rc = resolveItem(f, 'a', &item)) return replyError(req, rc);
    int kbps = clampAudioKbps(intParam(req, "b", 128));
    // Items with extension "ape" are treated as having no known duration, so their playlist is
    // made from the media file.
    double seconds = item.ext == "ape" ? 0 : item.seconds;
    plog(3, "music duration = %d\n", static_cast<int>(seconds));
    std::string playlist = item.prefix + "-123k.m3u8";
    // The audio playlist is kept at "<prefix>-123k.m3u8" and built only when missing.
    if (!fileExists(playlist)) makeChunkPlaylist(item, audioSegmentSeconds(), item.prefix, seconds, "dbgjhls");
    bool ok = false;
    std::string text = readWhole(playlist, &ok);
    if (!ok) return replyError(req, kErrOperationFailed);
    return sendPlaylist(req, rewriteChunkPlaylist(text, vx::format("ja.ts?f=%s&b=%d&c=", item.id.c_str(), kbps)));
}

int doJaTs(HTTPREQ* req, const char* f) {
    StreamItem item;
    if (int rc = resolveItem(f, 'a', &item)) return replyError(req, rc == kErrBadItemId ? kErrFileNotFound : rc);
    int kbps = clampAudioKbps(intParam(req, "b", 128));
    int chunk = intParam(req, "c", 1);
    if (chunk <= 0) chunk = 1;
    std::string tag = std::to_string(kbps), track = trackOf(req);
    // Example: 128 kb/s, chunk 3 gives "<prefix>-128-3.ts", and the tag is "128".
    std::string segment = vx::format("%s-%d-%d.ts", item.prefix.c_str(), kbps, chunk);
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        if (planOutput(item.id, tag, track, segment, false, chunk) == OutputPlan::Start) {
            SlotTicket ticket = getFFMPEGTrackId(item.id, tag, track, chunk);
            if (!ticket.slot) return replyError(req, kErrResourceUnavailable);
            int segmentSeconds = audioSegmentSeconds();
            int k = chunk - 1;
            StreamPipe pipe;
            auto& a = pipe.encoder;
            a.push_back(txToolPath("ffmpeg"));
            append(a, cfgWords("ffmpegCfg"));
            append(a, {"-analyzeduration", "50000"});
            if (k > 0) append(a, {"-ss", std::to_string(k * segmentSeconds)});
            // Rates below 65 kb/s use libenhAacPlusEnc and higher ones libfaac, both in two
            // channels at the clamped rate.
            append(a, {"-i", vx::format("%W", item.path.c_str()), "-threads", "0", "-smstats",
                       std::to_string(ticket.slot), "-acodec", kbps < 65 ? "libenhAacPlusEnc" : "libfaac", "-ac", "2",
                       "-ab", vx::format("%dk", kbps)});
            append(a, cfgWords("extraFFMPEGOpts"));
            // No key frames are forced for audio-only encodes.
            timeOptions(a, k, segmentSeconds, false);
            append(a, {"-f", "mpegts", "-"});
            pipe.segmenter = segmenterArgs(0, segmentSeconds, item.prefix, k, tag, ticket.slot);
            EncodeJob job{ticket, pipe, "dbgenjats"};
            job.segmentFamily = item.prefix + "-" + tag;
            job.cache = {item.id, tag, pcfgNumber("copyCacheTTL", 3600)};
            startEncode(job);
        }
    }
    // Audio looks for its segment every 100 ms at most, half the video wait.
    return serveSegment(req, item.id, tag, segment, std::chrono::milliseconds(100));
}

// ---- Stop -------------------------------------------------------------------------

int doDts(HTTPREQ* req, const char*) {
    // "t" names a track, not an item; a missing or empty one is refused before any slot is
    // touched.
    const char* t = param(req, "t");
    if (!t || !*t) return replyError(req, kErrIncompleteRequest);
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        // Releases the slots held for this track under the same lock that guards starting encodes,
        // so a start and a release never interleave.
        releaseFFMPEGTrackIdByTrack(t);
    }
    return replyError(req, 0);
}

// ---- Tables -------------------------------------------------------------------------

struct StreamCommand {
    const char* name;
    int (*run)(HTTPREQ* req, const char* f);
    // False only for dts; viaParams refuses the other commands when "f" is missing.
    bool needsItem;
};

// viaParams<N> in hlsCommands indexes this array, so both tables must list the commands in the
// same order.
const StreamCommand kStreamCommands[] = {
    {"m3u8g", doM3u8g, true},   {"m3u8", doM3u8, true},   {"ts", doTs, true},       {"dts", doDts, false},
    {"j.m3u8", doJM3u8, true}, {"j.ts", doJTs, true},   {"ja.m3u8", doJaM3u8, true}, {"ja.ts", doJaTs, true},
};

template <size_t N>
int viaParams(HTTPREQ* req) {
    // N is fixed at compile time, one instance per command; "f" may be null for a command without
    // needsItem.
    const StreamCommand& c = kStreamCommands[N];
    const char* f = param(req, "f");
    if (c.needsItem && !f) return replyError(req, kErrIncompleteRequest);
    return c.run(req, f);
}

}  // namespace

const std::vector<CommandImpl>& hlsCommands() {
    static const std::vector<CommandImpl> table = {
        {"m3u8g", viaParams<0>},  {"m3u8", viaParams<1>}, {"ts", viaParams<2>},      {"dts", viaParams<3>},
        {"j.m3u8", viaParams<4>}, {"j.ts", viaParams<5>}, {"ja.m3u8", viaParams<6>}, {"ja.ts", viaParams<7>},
    };
    return table;
}

// The id is passed straight through, so needsItem is not checked here; a name missing from the
// table gives -1.
int hlsStreamCommand(HTTPREQ* req, const char* name, const char* id) {
    for (const StreamCommand& c : kStreamCommands)
        if (std::strcmp(c.name, name) == 0) return c.run(req, id);
    return -1;
}

// Passes 30 to stopAllStreamEncoders.
void stopStreamEncodes() { stopAllStreamEncoders(30); }
