/*
 * Implements four commands over single files that an ffmpeg encode writes while the client already
 * reads them. Each handler resolves the item, then, under genTSFileMutex, asks planOutput whether
 * to send the finished file whole, follow a running encode's growing file, or start a new encode.
 * Starting takes an encoder slot, builds the ffmpeg argv in an EncodeJob and calls startEncode.
 * After the lock is released, serveGrowing streams the output for as long as encoderRunning
 * reports the encode alive. kCommands holds the handlers: progressiveCommands wraps them to read
 * the item from "f", while progressiveStreamCommand receives it as an argument.
 */
#include "progressive.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "cfg.h"
#include "encode_job.h"
#include "errors.h"
#include "ffmpeg_txcode.h"
#include "files.h"
#include "flv_stats.h"
#include "growing_file.h"
#include "hls_text.h"
#include "log.h"
#include "media_tx.h"
#include "stream_item.h"
#include "trace_bits.h"
#include "tx_config.h"
#include "vxpkt.h"

namespace {

constexpr const char kFromCache[] = "X-FromCache: 1\r\n";

// Progressive files are awaited longer than segments, a second a try.
GrowOptions progressiveOptions() {
    // Sixty open tries one second apart give an encode about a minute to create its output file.
    GrowOptions o;
    o.openTries = 60;
    o.openWait = std::chrono::seconds(1);
    o.pollWait = std::chrono::seconds(1);
    return o;
}

// Returns the whole file as bytes. *ok reports whether the file could be opened.
std::string readText(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the folders above an output file so ffmpeg can write into it. A path without '/' needs
// none.
void makeParentFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) vxMkdirs(path.substr(0, slash));
}

// Passes the finished file to the server's file sender. A return of 0 means the reply has been
// handled.
int serveWhole(HTTPREQ* req, const std::string& path) {
    vxHttpGetMyFile(req, path.c_str());
    return 0;
}

int serveGrowing(HTTPREQ* req, const StreamItem& item, const std::string& tag, const std::string& output,
                 const char* type, GrowOptions options) {
    // Follows output while it is written. It uses the same output + ".p" name the EncodeJobs are
    // given, and the lambda lets the sender ask whether (item, tag) still has an encoder.
    int rc = sendGrowingFile(req, output, output + ".p", type, [&] { return encoderRunning(item.id, tag); },
                             options);
    // Negative results become an error reply; anything else means the reply went out.
    return rc < 0 ? replyError(req, rc) : 0;
}

// ---- MP4 at a client profile -------------------------------------------------

int doJMp4(HTTPREQ* req, const char* f) {
    // The b and a parameters are clamped and then name the output. For example, b=2 and a=1 give
    // tag m21, the file prefix-m21.mp4, and its stats file prefix-m21.mp4.m.
    StreamItem item;
    if (resolveItem(f, 'v', &item)) return replyError(req, kErrFileNotFound);
    int profile = clampProfile(intParam(req, "b", 0)), avTx = clampAvTx(intParam(req, "a", 0));
    std::string tag = vx::format("m%d%d", profile, avTx), track = trackOf(req);
    std::string output = item.prefix + "-" + tag + ".mp4", stats = output + ".m";
    // Added before the plan is known, so both whole-file and growing replies carry it.
    req->extraHeaders += kFromCache;
    {
        // Planning and starting happen under one lock, so they form a single step with respect to
        // other requests that plan the same output.
        std::lock_guard<std::mutex> l(genTSFileMutex);
        OutputPlan plan = planOutput(item.id, tag, track, output, false, 0, {stats});
        if (plan == OutputPlan::ServeWhole) return serveWhole(req, output);
        if (plan == OutputPlan::Start) {
            SlotTicket ticket = getFFMPEGTrackId(item.id, tag, track);
            // A zero slot means none was granted. Nothing has been started, so only the error goes
            // out.
            if (!ticket.slot) return replyError(req, kErrResourceUnavailable);
            MediaInfo info = mediaInfoFromProbe(item.probe);
            debugAVTX(item.id.c_str(), info, item.probe.mediaCap, kTxMPEGTS, profile, avTx);
            std::string options, avProfile = txCfgText("defaultAVProfile", "");
            if (!getFFMpegParams(info, item.probe.mediaCap, kTxMP4, profile, avTx,
                                 avProfile.empty() ? nullptr : avProfile.c_str(), &options)) {
                // The slot is handed back here because no encode was started with it.
                releaseFFMPEGTrackId(ticket);
                return replyError(req, kErrResourceUnavailable);
            }
            // A copied video stream selects copyCacheTTL (default 3600 seconds) below instead of
            // defaultCacheTTL (default 86400).
            bool copy = options.find("-vcodec copy") != std::string::npos;
            makeParentFolder(output);
            EncodeJob job{ticket, {}, "dbgenmp4", output + ".p", {output, stats}, "dbgmp4,nokeep,%s,stopped"};
            auto& a = job.pipe.encoder;
            a.push_back(txToolPath("ffmpeg"));
            append(a, cfgWords("ffmpegCfg"));
            append(a, {"-i", vx::format("%W", item.path.c_str()), "-smstats", std::to_string(ticket.slot)});
            std::istringstream words(options);
            // The parameter text is split at whitespace, one argv entry per word.
            for (std::string w; words >> w;) a.push_back(w);
            // Explicit -map options are added only when both the video and the audio stream index
            // are known.
            if (item.probe.videoMap != kFFmpegNoStream && item.probe.audioMap != kFFmpegNoStream)
                append(a, {"-map", vx::format("0.%u", item.probe.videoMap), "-map",
                           vx::format("0.%u", item.probe.audioMap)});
            // This stats file is the one doJPmp4 reads back as two comma-separated numbers.
            append(a, {"-movstats_file", vx::format("%W", stats.c_str())});
            append(a, cfgWords("extraFFMPEGOpts"));
            append(a, {"-f", "mp4", vx::format("%W", output.c_str())});
            job.cache = {item.id, tag, copy ? pcfgNumber("copyCacheTTL", 3600) : pcfgNumber("defaultCacheTTL", 86400)};
            startEncode(job);
        }
    }
    // Byte ranges are allowed for MP4 and MP3. The FLV handler does not set them and positions
    // through its start parameter instead.
    GrowOptions options = progressiveOptions();
    options.ranges = true;
    return serveGrowing(req, item, tag, output, httpConstContentMP4, options);
}

int doJPmp4(HTTPREQ* req, const char* f) {
    StreamItem item;
    if (resolveItem(f, 'v', &item)) return replyError(req, kErrFileNotFound);
    int profile = clampProfile(intParam(req, "b", 0)), avTx = clampAvTx(intParam(req, "a", 0));
    bool ok = false;
    // Reads the stats file that doJMp4's encode writes for the same b/a pair, for example
    // prefix-m21.mp4.m.
    std::string text = readText(vx::format("%s-m%d%d.mp4.m", item.prefix.c_str(), profile, avTx), &ok);
    long long bytes = 0, ms = 0;
    // A missing file, or text that does not begin with two numbers, is reported as cache-not-found
    // rather than as zeros.
    if (!ok || std::sscanf(text.c_str(), "%lld,%lld", &bytes, &ms) != 2) return replyError(req, kErrCacheNotFound);
    // The reply is one line of JSON: s is 0, o is the first number and v the second.
    mpPutStrFmt(req->mp, "{%J:0,%J:%Ld,%J:%Ld}\n", "s", "o", bytes, "v", ms);
    return 0;
}

// ---- MP3 of any song -------------------------------------------------------------

int doJMp3(HTTPREQ* req, const char* f) {
    StreamItem item;
    if (resolveItem(f, 'a', &item)) return replyError(req, kErrFileNotFound);
    // Formats every client plays are sent as they are.
    if (item.ext == "mp3" || item.ext == "mp4" || item.ext == "m4a") return serveWhole(req, item.path);
    // Every transcode is 128k MP3 under the single tag a128, so the output name prefix.mp3 carries
    // no rate.
    std::string tag = "a128", track = trackOf(req);
    std::string output = item.prefix + ".mp3";
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        OutputPlan plan = planOutput(item.id, tag, track, output, false, 0);
        if (plan == OutputPlan::ServeWhole) {
            // The audio trace appears only when its event bit is set. It records whether the file
            // went out whole or growing, with the requested range.
            if (txEventMask() & kEvtTxAudio)
                plog(2, "dbau,j.mp3,%s,file,%u,%u,%s", item.id.c_str(), static_cast<unsigned>(req->rangeStart),
                     static_cast<unsigned>(req->rangeEnd), output.c_str());
            return serveWhole(req, output);
        }
        if (plan == OutputPlan::Start) {
            SlotTicket ticket = getFFMPEGTrackId(item.id, tag, track);
            if (!ticket.slot) return replyError(req, kErrResourceUnavailable);
            makeParentFolder(output);
            EncodeJob job{ticket, {}, "dbgenmp3", output + ".p", {output}, "dbgmp3,nokeep,%s,stopped"};
            auto& a = job.pipe.encoder;
            a.push_back(txToolPath("ffmpeg"));
            append(a, cfgWords("ffmpegCfg"));
            append(a, {"-i", vx::format("%W", item.path.c_str()), "-smstats", std::to_string(ticket.slot), "-ab",
                       "128k"});
            append(a, cfgWords("extraFFMPEGOpts"));
            append(a, {"-f", "mp3", vx::format("%W", output.c_str())});
            job.cache = {item.id, tag, pcfgNumber("defaultCacheTTL", 86400)};
            startEncode(job);
        }
    }
    if (txEventMask() & kEvtTxAudio)
        plog(2, "dbau,j.mp3,%s,chunked,%u,%u", item.id.c_str(), static_cast<unsigned>(req->rangeStart),
             static_cast<unsigned>(req->rangeEnd));
    GrowOptions options = progressiveOptions();
    options.ranges = true;
    return serveGrowing(req, item, tag, output, httpConstContentMP3, options);
}

// ---- FLV from a byte position ---------------------------------------------------------

int doJFlv(HTTPREQ* req, const char* f) {
    StreamItem item;
    const char* b = param(req, "b");
    // A missing b and an unresolvable item both reply file-not-found.
    if (!b || resolveItem(f, 'v', &item)) return replyError(req, kErrFileNotFound);
    int kbps = std::atoi(b);
    // Zero, negative or non-numeric rates are refused the same way, since atoi gives 0 for text.
    if (kbps <= 0) return replyError(req, kErrFileNotFound);
    // "b" names the files: only the rate's digits may do that.
    std::string tag = std::to_string(kbps), track = trackOf(req);
    // A missing start counts as 0, and the next line turns a negative one into 0 as well.
    long long start = std::atoll(param(req, "start") ? param(req, "start") : "0");
    if (start < 0) start = 0;
    // start is a byte offset in a stream of kbps, so seconds = bytes*8/(kbps*1024). For example,
    // start=1048576 at kbps=512 gives 8388608/524288 = 16 seconds.
    double seconds = static_cast<double>(start) * 8.0 / (kbps * 1024.0);
    std::string output = item.prefix + "-" + tag + ".flv", stats = item.prefix + "-" + tag + ".fls";
    GrowOptions options = progressiveOptions();
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        OutputPlan plan = planOutput(item.id, tag, track, output, false, 0, {stats});
        bool ok = false;
        // When no encode is about to start, the stats file is searched for the byte offset of that
        // time. A starting encode writes its own file, so offset is 0 then.
        int64_t offset = plan == OutputPlan::Start ? 0 : findFLVStartByTime(readText(stats, &ok), seconds);
        // A finished file whose stats yield no offset is planned again with true as the fifth
        // argument and treated as a fresh start.
        if (plan == OutputPlan::ServeWhole && offset < 0) {
            planOutput(item.id, tag, track, output, true, 0, {stats});
            plan = OutputPlan::Start;
        } else if (plan == OutputPlan::ServeGrowing && start > 0 && offset <= 0) {
            releaseFFMPEGTrackIdByTrack(track);
            planOutput(item.id, tag, track, output, true, 0, {stats});
            plan = OutputPlan::Start;
        }
        if (plan == OutputPlan::Start) {
            FFmpegTxcode txc;
            // The older rule set's encode values for this rate. A failure here ends the request
            // before any slot is taken.
            if (!computeFFMPegTxCode(txc, item.probe, 2, kbps, 0xFFFFFFFF)) return replyError(req, kErrOperationFailed);
            SlotTicket ticket = getFFMPEGTrackId(item.id, tag, track);
            if (!ticket.slot) return replyError(req, kErrResourceUnavailable);
            // The encode's own start position: the rate the request counted in.
            long long rate = static_cast<long long>(kbps) * 1024;
            makeParentFolder(output);
            EncodeJob job{ticket, {}, "dbgents", output + ".p", {output, stats}, "dbgflv,nokeep,%s,stopped"};
            auto& a = job.pipe.encoder;
            a.push_back(txToolPath("ffmpeg"));
            append(a, cfgWords("ffmpegCfg"));
            // Only a non-zero start adds the seek options, so a full encode begins at the source's
            // start.
            if (start > 0) append(a, {"-flvkeyseek", std::to_string(start), "-flvbitrate", std::to_string(rate)});
            append(a, {"-i", vx::format("%W", item.path.c_str()), "-smstats", std::to_string(ticket.slot),
                       "-flvstats_file", vx::format("%W", stats.c_str())});
            appendOlderRuleEncode(a, txc, item.probe);
            append(a, {"-flvkeyframe", std::to_string(rate)});
            append(a, cfgWords("extraFFMPEGOpts"));
            append(a, {"-f", "flv", vx::format("%W", output.c_str())});
            job.cache = {item.id, tag, pcfgNumber("defaultCacheTTL", 86400)};
            startEncode(job);
            // An encode that begins inside the source writes no file head.
            if (start > 0) options.lead.assign(kFlvHead, sizeof kFlvHead);
        } else {
            // Exactly one file head; inside a file the decoder's configuration
            // comes before the key frame.
            bool have = false;
            // Only the first 64 KiB are kept. The FLV head and the leading tags are looked for in
            // that part.
            std::string head = readText(output, &have).substr(0, 64 * 1024);
            if (start > 0 && offset > 0) {
                // The sender starts at offset within the file, and the rebuilt lead goes out
                // before those bytes.
                options.startOffset = static_cast<uint64_t>(offset);
                options.lead = std::string(kFlvHead, sizeof kFlvHead) + flvLeadingTags(head);
            } else if (!hasFlvHead(head)) {
                options.lead.assign(kFlvHead, sizeof kFlvHead);
            }
        }
    }
    return serveGrowing(req, item, tag, output, httpConstContentFLV, options);
}

// A command name paired with its handler; the handler receives the item id text.
struct ProgressiveCommand {
    const char* name;
    int (*run)(HTTPREQ* req, const char* f);
};

// The order matters: viaParams<N> indexes this array, so entries 0 to 3 must line up with the
// table in progressiveCommands.
const ProgressiveCommand kCommands[] = {
    {"j.mp4", doJMp4}, {"j.pmp4", doJPmp4}, {"j.mp3", doJMp3}, {"j.flv", doJFlv}};

// Templated on the index so each table entry is a plain function with no captured state.
template <size_t N>
int viaParams(HTTPREQ* req) {
    const char* f = param(req, "f");
    // A request without f gets an incomplete-request error before any handler runs.
    if (!f) return replyError(req, kErrIncompleteRequest);
    return kCommands[N].run(req, f);
}

}  // namespace

const std::vector<CommandImpl>& progressiveCommands() {
    // Built once, on the first call. Its names repeat kCommands' names in the same order.
    static const std::vector<CommandImpl> table = {
        {"j.mp4", viaParams<0>}, {"j.pmp4", viaParams<1>}, {"j.mp3", viaParams<2>}, {"j.flv", viaParams<3>}};
    return table;
}

// An exact-name linear search. -1 tells the caller the name is none of the four and the request
// has not been touched.
int progressiveStreamCommand(HTTPREQ* req, const char* name, const char* id) {
    for (const ProgressiveCommand& c : kCommands)
        if (std::strcmp(c.name, name) == 0) return c.run(req, id);
    return -1;
}
