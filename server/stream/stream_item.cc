/*
 * Looks up a ".f" item in its volume's database and fills a StreamItem from that row. Also holds
 * the small helpers the stream commands share: reading request parameters and the track tag,
 * asking whether an encode runs, and building ffmpeg argument lists.
 */
#include "stream_item.h"

#include <cstdlib>
#include <sys/stat.h>

#include "encoder_slots.h"
#include "errors.h"
#include "ffmpeg_txcode.h"
#include "item_id.h"
#include "mount.h"
#include "paths.h"
#include "probe_store.h"
#include "sql.h"
#include "tx_config.h"
#include "vxpkt.h"

bool fileExists(const std::string& path) {
    struct stat st;
    // Only regular files count; a folder or a missing path gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int resolveItem(const char* f, char cls, StreamItem* out) {
    ItemId item;
    // Only ids of kind 'f' are accepted.
    if (!f || !parseItemId(f, &item) || item.kind != 'f') return kErrBadItemId;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return kErrNoSuchVolume;
    VXSQL q;
    // A query error and an empty result both count as no such row.
    if (vxBeginSQL(&q, mt->db, "select * from fi where i=%Ld;", item.row) != 0 || vxStepSQL(&q) != 1)
        return kErrFileNotFound;
    std::string rel = q.text(2);
    // Column 7 must begin with the requested class, so a song row cannot be served as a video. The
    // relative path must pass isSafeRelativePath before it is joined to the mount point.
    if (q.text(7)[0] != cls || !isSafeRelativePath(rel)) return kErrFileNotFound;
    // Example: volume 3 and row 255 give ".f3xff".
    out->id = vx::format(".f%xx%Lx", item.vol, item.row);
    out->prefix = mkTFile(mt->tdbDir, static_cast<uint64_t>(item.row), "");
    out->path = std::string(mt->mntPt) + "/" + rel;
    // A stored leading dot is dropped, so ".MP3" becomes "mp3" after the lower-casing below.
    out->ext = q.text(3)[0] == '.' ? q.text(3) + 1 : q.text(3);
    for (char& c : out->ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // p1 holds a video's seconds, pb a song's.
    out->seconds = std::atof(q.text(cls == 'v' ? 11 : 21));
    // Videos must also have a stored probe; songs skip this check.
    if (cls == 'v' && !getFFMPegInfoFromSQL(q, out->probe)) return kErrFileNotFound;
    if (out->prefix.empty() || !fileExists(out->path)) return kErrFileNotFound;
    return 0;
}

const char* param(HTTPREQ* req, const char* name) { return req->params ? plGetVal(req->params, name) : nullptr; }

int intParam(HTTPREQ* req, const char* name, int fallback) {
    const char* v = param(req, name);
    // An empty value counts as absent. Non-numeric text gives 0 from atoi, not the fallback.
    return v && *v ? std::atoi(v) : fallback;
}

std::string trackOf(HTTPREQ* req) {
    const char* t = param(req, "t");
    return t && *t ? t : "none";
}

bool encoderRunning(const std::string& id, const std::string& tag) {
    // Takes the same mutex the handlers hold while planning, so it must not be called from inside
    // that locked section.
    std::lock_guard<std::mutex> l(genTSFileMutex);
    return hasFFMPEGTrackId(id, tag) != 0;
}

std::vector<std::string> cfgWords(const char* key) { return txCfgWords(key); }

void append(std::vector<std::string>& a, const std::vector<std::string>& more) { a.insert(a.end(), more.begin(), more.end()); }

void appendOlderRuleEncode(std::vector<std::string>& a, const FFmpegTxcode& txc, const FFmpegInfo& probe) {
    append(a, {"-y", "-vcodec", "libx264", "-g", "500", "-s", vx::format("%dx%d", txc.vwidth, txc.vheight), "-aspect",
               vx::format("%g", txc.aspectRatio)});
    if (probe.videoMap != kFFmpegNoStream && probe.audioMap != kFFmpegNoStream)
        append(a, {"-map", vx::format("0.%u", probe.videoMap), "-map", vx::format("0.%u", probe.audioMap)});
    append(a, {"-b", vx::format("%dk", txc.vbit_rate), "-minrate", vx::format("%dk", txc.vbv_minrate), "-maxrate",
               vx::format("%dk", txc.vbv_maxrate), "-bufsize", vx::format("%dk", txc.vbv_buffer), "-async", "2"});
    if (txc.vdeinterlace) a.push_back("-deinterlace");
    // A frame rate of 23 or below adds no -r option.
    if (txc.vfrm_rate > 23) append(a, {"-r", vx::format("%g", txc.vfrm_rate)});
    append(a, {"-vpre", txCfgText("ffpreset", "ultrafast2"), "-vpre", "baseline", "-acodec", "libfaac", "-ar",
               std::to_string(txc.asample_rate), "-ab", vx::format("%dk", txc.abit_rate), "-ac",
               std::to_string(txc.achannel)});
}
