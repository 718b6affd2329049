/*
 * Turns one file or folder into a fi row. The extension picks a media kind, and the video, audio
 * or photo step fills the class, properties and j bits. Tools may write thumbnails under per-run
 * scratch names. Once the insert gives the row its number, those files are moved under that number
 * and the same row is written to the combined table. With a picture pool, the thumbnails are
 * queued instead and placed later by finishPictures. reIndexAFile gives a changed file back its
 * old number, and updateDirId finds or makes a folder's row.
 */
#include "index_file.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "album_rows.h"
#include "cfg.h"
#include "change_times.h"
#include "fi_row.h"
#include "files.h"
#include "index_seams.h"
#include "index_tools.h"
#include "label_lines.h"
#include "log.h"
#include "media_kind.h"
#include "mount.h"
#include "paths.h"
#include "picture_pool.h"
#include "probe_store.h"
#include "sql.h"
#include "tfiles.h"
#include "trace_bits.h"
#include "utf8.h"

namespace {

// Set in j once thumbnails exist, either at insert time or later by finishPictures in both tables.
constexpr uint32_t kThumbnailMade = 0x10000;
// Marks a video whose probe gave no usable stream details; such rows stay out of the views.
constexpr uint32_t kUnprobeable = 0xc0000;
// Limit passed to cutUtf8 for stored text values.
constexpr size_t kMaxValue = 127;

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

std::string cutUtf8(std::string_view text, size_t n) { return std::string(vx::utf8Head(text, n)); }

// The result keeps its dot and is lowercased: "/x/Clip.MP4" gives ".mp4". A dot inside a folder
// name, as in "/a.b/file", gives "", and so does an extension longer than 7 characters including
// the dot.
std::string lowerExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    if (ext.size() > 7) return "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A path without a slash comes back whole, since substr(0, npos) keeps everything.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The names the tools of one run write into; unique per run, so a ji1 on a
// request thread and the walk never share one.
struct Scratch {
    std::string base;
    explicit Scratch(const VXMount* mt) {
        // One counter serves all threads, so each Scratch in the process gets a distinct number.
        static std::atomic<uint64_t> counter{0};
        // With tdbDir "/v", the third run writes under "/v/.tdb/w3_".
        base = std::string(mt->tdbDir) + "/.tdb/w" + std::to_string(++counter) + "_";
    }
    std::string name(const char* suffix) const { return base + suffix; }
};

// A derived file made under a scratch name, to move once the row exists.
struct Made {
    std::string scratch;
    const char* suffix;
};

// A negative column, meaning the label has no column, leaves the row unchanged.
void setProp(FiRow& r, int column, std::string value) {
    if (column >= 0) r.p[column] = std::move(value);
}

// ---- Video ----------------------------------------------------------------

void variantBits(FiRow& r, const FFmpegInfo& info) {
    struct Size {
        const char* key;
        uint32_t fallback, settled, served;
    };
    const Size sizes[] = {{"video.large", 1500, 0x200, 0x700},
                          {"video.medium", 500, 0x20, 0x70},
                          {"video.small", 300, 0x2, 0x7}};
    // Only an h264 .mp4 can be sent as it is.
    bool servesItself = r.e == ".mp4" && std::strcmp(info.videoCodec, "h264") == 0;
    for (const auto& s : sizes) {
        uint32_t kbps = pcfgNumber(s.key, s.fallback);
        // A size configured at 0 kbps is marked settled at once.
        if (kbps == 0) r.j |= s.settled;
        // The file serves a size when that size's rate plus 50 exceeds its own. With video.medium
        // at 500 and a bitrate of 520, 550 > 520 sets 0x70.
        if (servesItself && static_cast<uint64_t>(kbps) + 50 > info.bitrate) r.j |= s.served;
    }
}

void storeProbe(FiRow& r, const FFmpegInfo& info) {
    // The 24 probe values fill p[0..23]; p[24] is left as it was.
    std::array<std::string, 24> values = ffmpegInfoColumnValues(info);
    for (size_t k = 0; k < values.size(); ++k) r.p[k] = std::move(values[k]);
}

enum class VideoOutcome { Video, AsAudio, AsPlain };

// Whether a video is long enough to have its subtitles gathered (its
// thumbnail must be made too); DVD files never are.
bool wantsSubtitles(const FiRow& r, const FFmpegInfo& info) { return info.duration > 600 && r.e != ".vob"; }

// A video whose subtitles are gathered once its row exists.
struct SubtitleWork {
    bool wanted = false;
    FFmpegInfo info;
};

VideoOutcome indexVideo(VXMount* mt, const IndexEntry& entry, const std::string& rel, FiRow& r,
                        const Scratch& scratch, std::vector<Made>& made, PictureJob* pending, SubtitleWork* subtitles) {
    FFmpegInfo info;
    initFFmpegInfo(info);
    bool playable = getffmpegInfo(entry.path, info) == 1;
    bool hasVideo = info.videoCodec[0] != 0, hasAudio = info.audioCodec[0] != 0;
    // Neither playable nor showing a video stream: an .mp4 with audio is indexed as audio and a
    // .dat without audio as a plain file. Every other case stays class 'v'.
    if (!playable && !hasVideo) {
        if (r.e == ".mp4" && hasAudio) return VideoOutcome::AsAudio;
        if (r.e == ".dat" && !hasAudio) return VideoOutcome::AsPlain;
    }
    r.c = 'v';
    if (playable) {
        storeProbe(r, info);
        variantBits(r, info);
        r.a = cutUtf8(computeVideoAlias(rel), kMaxValue);
        IndexSeams seams = indexSeams();
        std::string thumb = scratch.name("t_tn.jpg"), still = scratch.name("t.jpg");
        // With a pool, the job only records the scratch names and the thumbnails are made later.
        // Otherwise the tools run now, and subtitles are wanted only if they succeed.
        if (pending) {
            *pending = PictureJob{0, entry.path, "", thumb, still, true, info, wantsSubtitles(r, info)};
        } else if (seams.videoThumbnails(entry.path, info, thumb, still)) {
            r.j |= kThumbnailMade;
            made.push_back({thumb, "t.jpg"});
            made.push_back({still, "p.jpg"});
            *subtitles = {wantsSubtitles(r, info), info};
        }
        // Counted once the archive is in place (indexSubtitles).
        setProp(r, propColumnIndex("po"), "0");
    } else if (hasVideo) {
        // Streams were found but no duration or picture height: keep what
        // the probe said, out of the views.
        storeProbe(r, info);
        r.j |= kUnprobeable;
        plog(1, "e,vfmt,%s", entry.path.c_str());
    } else {
        // With no streams at all, p1 and p7 are stored as "0".
        setProp(r, propColumnIndex("p1"), "0");
        setProp(r, propColumnIndex("p7"), "0");
        r.j |= kUnprobeable;
        plog(1, "e,vfmt,%s", entry.path.c_str());
    }
    // The video change time moves for every outcome that stays video, unprobeable ones included.
    phVideoMod(nowSeconds());
    return VideoOutcome::Video;
}

// ---- Audio ----------------------------------------------------------------

void indexAudio(VXMount* mt, const IndexEntry& entry, FiRow& r, const Scratch& scratch) {
    r.c = 'a';
    SongAlbum song;
    bool titled = false;
    // "cover" only sets the embedded-cover flag, labels without a column are skipped, and "length"
    // is stored as seconds.
    forEachLabelLine(readTagLines(entry.path), [&](std::string_view label, std::string_view value) {
        if (label == "cover") {
            song.embeddedCover = value == "yes";
            return;
        }
        int column = tagLabelColumn(label);
        if (column < 0) return;
        if (label == "length") {
            setProp(r, column, std::to_string(parseLengthSeconds(value)));
            return;
        }
        setProp(r, column, std::string(value));
        if (label == "title") titled = !value.empty();
        if (label == "artist") song.artist = value;
        if (label == "album") song.album = value;
        if (label == "album artist") song.albumArtist = value;
    });
    // A song with no title tag, or an empty one, is titled by its file name.
    if (!titled) setProp(r, propColumnIndex("p1"), cutUtf8(fileName(entry.path), kMaxValue));
    // The scratch base "c" gives the album picture step its own names for this run. pi is set only
    // when a row exists.
    if (int64_t album = albumRowForSong(mt, entry.path, song, currentAAV(mt), scratch.name("c")))
        setProp(r, propColumnIndex("pi"), std::to_string(album));
    phAudioMod(nowSeconds());
}

// ---- Photo ----------------------------------------------------------------

// With a pool, *pending gets the pictures to make once the row exists.
void indexPhoto(const IndexEntry& entry, FiRow& r, const Scratch& scratch, std::vector<Made>& made,
                PictureJob* pending) {
    r.c = 'i';
    int64_t taken = 0;
    std::string imageSize;
    forEachLabelLine(readPhotoLines(entry.path), [&](std::string_view label, std::string_view value) {
        if (label == "Image orientation") {
            // Only a single digit 0 to 3 is kept, in bits 21 and 22 of j. "2" sets 0x400000.
            if (value.size() == 1 && value[0] >= '0' && value[0] <= '3')
                r.j |= static_cast<uint32_t>(value[0] - '0') << 21;
            return;
        }
        int column = photoLabelColumn(label);
        if (column < 0) return;
        if (label == "Image timestamp") {
            int64_t t = parsePhotoTime(value);
            // A timestamp is used only if it is positive and earlier than the file time; a later
            // or unreadable one falls back to mtime.
            taken = t > 0 && t < entry.mtime ? t : entry.mtime;
            return;
        }
        // The size text, capped at 31, is kept for the thumbnail tool.
        if (label == "Image size") imageSize = cutUtf8(value, 31);
        setProp(r, column, cutUtf8(value, kMaxValue));
    });
    // With no timestamp label, taken stays 0 and p4 is the file time.
    setProp(r, propColumnIndex("p4"), std::to_string(taken ? taken : entry.mtime));
    std::string thumb = scratch.name("tt.jpg"), preview = scratch.name("tq.jpg");
    if (pending) {
        *pending = PictureJob{0, entry.path, imageSize, thumb, preview, false, {}};
    } else if (indexSeams().photoThumbnails(entry.path, imageSize, thumb, preview)) {
        r.j |= kThumbnailMade;
        made.push_back({thumb, "t.jpg"});
        made.push_back({preview, "q.jpg"});
    }
    phImageMod(nowSeconds());
}

// Moves what the tools made into the row's derived files; counts the
// thumbnails the way the volume listing reports them.
void placeDerivedFiles(VXMount* mt, int64_t row, const std::vector<Made>& made, char cls) {
    bool thumb = false;
    for (const Made& m : made) {
        std::string target = mkTFile(mt->tdbDir, static_cast<uint64_t>(row), m.suffix);
        // A scratch file the tool never wrote, or a row with no derived-file name, is skipped.
        if (pFileType(m.scratch) != PFT_FILE || target.empty()) continue;
        if (!vxMkdirs(parentOf(target)) || !vxRename(m.scratch, target)) continue;
        if (txEventMask() & kEvtTxCommand)
            plog(2, cls == 'i' ? "dbimg,tndone,%s,%s" : "dbffmpeg,tndone,%s,%s", m.scratch.c_str(), target.c_str());
        // Only a moved t.jpg counts as a thumbnail, and a row adds at most one to the count.
        if (std::strcmp(m.suffix, "t.jpg") == 0) thumb = true;
    }
    if (thumb) ++(cls == 'i' ? mt->totalImagesTn : mt->totalVideosTn);
}

// Gathers a video row's subtitles and places their archive; the row's po
// then counts the tracks. A run that makes no archive, or one that cannot be
// placed, leaves po at 0, so no client is told of tracks j.sub cannot send.
void indexSubtitles(VXMount* mt, int64_t row, const std::string& src, const FFmpegInfo& info) {
    // Subtitles are not gathered for a volume that is shutting down.
    if (mt->shutdown) return;
    SubtitleArchive archive = indexSeams().subtitleCount(src, info);
    // No tracks means no archive, and po stays 0.
    if (archive.count <= 0) return;
    std::string made = archive.path;
    std::string target = mkTFile(mt->tdbDir, static_cast<uint64_t>(row), "_sub.archive");
    if (!archive.placeAt(target)) {
        plog(1, "e,sub,place,%s,%s", made.c_str(), target.c_str());
        return;
    }
    if (txEventMask() & kEvtTxCommand) plog(2, "dbffmpeg,tsubdone,%s,%s", made.c_str(), target.c_str());
    // The combined table is updated only after the volume's own update succeeds.
    if (doSqlExec(mt->db, "update fi set po='%d' where i=%Ld;", archive.count, row) == 0)
        doUpdateMaster("update fi set po='%d' where v=%u and i=%Ld;", archive.count, mt->vol, row);
}

}  // namespace

bool statIndexEntry(const std::string& path, IndexEntry* out) {
    struct stat st;
    // stat follows symbolic links, so the size and time are those of the target.
    if (::stat(path.c_str(), &st) != 0) return false;
    out->path = path;
    out->isDir = S_ISDIR(st.st_mode);
    out->size = static_cast<uint64_t>(st.st_size);
    out->mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

std::string relativeToVolume(const VXMount* mt, const std::string& path) {
    // The first prefixLen characters are dropped. With prefixLen 7, an 8-character path keeps its
    // last character, and a path of 7 or fewer gives "".
    return path.size() > mt->prefixLen - 1 ? path.substr(std::min<size_t>(path.size(), mt->prefixLen)) : "";
}

// Names a video by its file name without extension, or by the title folder above a DVD folder.
// "Films/Heat/VIDEO_TS/VTS_01_1.VOB" gives "Heat", "clip.mp4" gives "clip", and a name with no dot
// gives "".
std::string computeVideoAlias(const std::string& rel) {
    size_t last = rel.rfind('/');
    std::string name = last == std::string::npos ? rel : rel.substr(last + 1);
    if (last != std::string::npos) {
        // last > 0 keeps a leading slash from being taken as a folder.
        size_t folderStart = rel.rfind('/', last - 1);
        if (last > 0 && folderStart != std::string::npos) {
            // At least two folders above the file: ".../<title>/VIDEO_TS/file".
            std::string folder = rel.substr(folderStart + 1, last - folderStart - 1);
            // This is a prefix test, so "VIDEO_TS_2" matches as well.
            if (folder.rfind("VIDEO_TS", 0) == 0 || folder.rfind("MPEGAV", 0) == 0) {
                size_t titleStart = folderStart == 0 ? std::string::npos : rel.rfind('/', folderStart - 1);
                // With only one folder above, as in "Heat/VIDEO_TS/x.vob", titleStart is npos and
                // the title starts at 0.
                size_t from = titleStart == std::string::npos ? 0 : titleStart + 1;
                return cutUtf8(rel.substr(from, folderStart - from), kMaxValue);
            }
        }
    }
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : cutUtf8(name.substr(0, dot), kMaxValue);
}

// A nonzero row makes the new row keep that number. Returns the class letter, 0 for other files,
// or -1 when the insert fails.
int insertFileToVol(VXMount* mt, const IndexEntry& entry, int64_t row, int64_t* newRow, PicturePool* pictures) {
    FiRow r;
    r.i = row;
    r.v = mt->vol;
    r.f = relativeToVolume(mt, entry.path);
    r.e = entry.isDir ? "" : lowerExtension(entry.path);
    r.s = entry.size;
    r.m = entry.mtime;
    r.b = nowSeconds();
    r.c = entry.isDir ? 'd' : 'u';
    Scratch scratch(mt);
    std::vector<Made> made;
    PictureJob pending;
    PictureJob* later = pictures ? &pending : nullptr;
    SubtitleWork subtitles;
    // Folders never have a media kind, and extensions map to one through mediaKindOfExt.
    MediaKind kind = entry.isDir ? MediaKind::None : mediaKindOfExt(r.e);
    if (kind == MediaKind::Video) {
        switch (indexVideo(mt, entry, r.f, r, scratch, made, later, &subtitles)) {
            case VideoOutcome::AsAudio: kind = MediaKind::Audio; break;
            case VideoOutcome::AsPlain: kind = MediaKind::None; break;
            case VideoOutcome::Video: break;
        }
    }
    if (kind == MediaKind::Audio) indexAudio(mt, entry, r, scratch);
    // Pictures smaller than image.minFileSize are not read as photos and stay class 'u'.
    if (kind == MediaKind::Image && entry.size >= pcfgNumber("image.minFileSize", 100000))
        indexPhoto(entry, r, scratch, made, later);

    int64_t number = insertFiRow(mt->db, r);
    if (number == 0) {
        // Without a row the scratch pictures have no home and are deleted. No job is queued and no
        // subtitles are gathered.
        for (const Made& m : made) vxDeletePath(m.scratch);
        return -1;
    }
    if (newRow) *newRow = number;
    // A number given out again after a crash may still have old files.
    if (!made.empty() || !pending.source.empty()) deleteTFiles_(mt->tdbDir, static_cast<uint64_t>(number));
    placeDerivedFiles(mt, number, made, r.c);
    // The combined row is written after the derived files are in place, under the same number.
    insertCombinedFiRow(r, number);
    // Subtitles wait for the row, since their archive is named by its number.
    if (subtitles.wanted) indexSubtitles(mt, number, entry.path, subtitles.info);
    if (!pending.source.empty()) {
        pending.row = number;
        pictures->add(std::move(pending));
    }
    // Only new rows add to the totals, so indexing a file again does not count it twice.
    if (row == 0) {
        if (r.c == 'a') ++mt->totalAudios;
        if (r.c == 'v') ++mt->totalVideos;
        if (r.c == 'i') ++mt->totalImages;
    }
    return r.c == 'v' || r.c == 'a' || r.c == 'i' ? r.c : 0;
}

namespace {

// A picture that could not be made is usually a file no decoder reads, which
// needs no word; one that failed because the volume's data folder is full
// is worth a line (at most one a minute), or pictures go missing unexplained.
void reportIfFull(const std::string& tdbDir) {
    static std::atomic<time_t> lastReport{0};
    struct statvfs fsInfo;
    if (::statvfs((tdbDir + "/.tdb").c_str(), &fsInfo) != 0) return;
    // f_bavail counts blocks free to unprivileged users and f_frsize is the size of each. 100
    // blocks of 4096 give 409600 bytes, which is under the 1 MiB limit.
    uint64_t freeBytes = uint64_t(fsInfo.f_bavail) * fsInfo.f_frsize;
    if (freeBytes >= 1024 * 1024) return;
    time_t now = ::time(nullptr), last = lastReport.load();
    // The compare-exchange lets only one of several threads that see the same old time write the
    // line.
    if (now - last < 60 || !lastReport.compare_exchange_strong(last, now)) return;
    plog(1, "e,tdb,full,%s,%llu", tdbDir.c_str(), static_cast<unsigned long long>(freeBytes));
}

}  // namespace

void finishPictures(VXMount* mt, const PictureJob& job, bool made) {
    // Anything the tools left under the scratch names is deleted.
    if (!made) {
        vxDeletePath(job.thumb);
        vxDeletePath(job.large);
        reportIfFull(mt->tdbDir);
        return;
    }
    // The large picture goes to p.jpg for a video and q.jpg for a photo, as in the immediate path
    // of insertFileToVol.
    placeDerivedFiles(mt, job.row, {{job.thumb, "t.jpg"}, {job.large, job.video ? "p.jpg" : "q.jpg"}},
                      job.video ? 'v' : 'i');
    // The bit is ORed in, so the other j bits set at insert time stay.
    doSqlExec(mt->db, "update fi set j=j|%u where i=%Ld;", kThumbnailMade, job.row);
    doUpdateMaster("update fi set j=j|%u where v=%u and i=%Ld;", kThumbnailMade, mt->vol, job.row);
    // Subtitles come after the pictures because the job carries the wantsSubtitles choice made at
    // index time.
    if (job.subtitles) indexSubtitles(mt, job.row, job.source, job.info);
}

int64_t replaceOldIndex(VXMount* mt, const std::string& rel) {
    int64_t row = 0;
    {
        VXSQL q;
        // Rows are matched by exact path through a bound value, so quotes and wildcards in names
        // need no escaping.
        if (vxBeginSQL(&q, mt->db, "select i from fi where f=?1;") != 0) return 0;
        q.bindText(1, rel);
        if (vxStepSQL(&q) != 1) return 0;
        row = q.i64(0);
    }
    // The number is returned to the caller to reuse after its derived files go to deleteTFiles.
    deleteTFiles(mt, row);
    return row;
}

int reIndexAFile(VXMount* mt, const IndexEntry& entry, int64_t* newRow) {
    // The old number, or 0 for a file not yet indexed, becomes the new row's number, and only 0
    // adds to the totals.
    int64_t old = replaceOldIndex(mt, relativeToVolume(mt, entry.path));
    return insertFileToVol(mt, entry, old, newRow);
}

int64_t updateDirId(VXMount* mt, const std::string& rel, const IndexEntry& entry) {
    {
        VXSQL q;
        // Only a folder row (c='d') counts; a file row with the same path is not returned.
        if (vxBeginSQL(&q, mt->db, "select i from fi where f=?1 and c='d';") == 0) {
            q.bindText(1, rel);
            if (vxStepSQL(&q) == 1) return q.i64(0);
        }
    }
    IndexEntry dir = entry;
    // Forcing a folder gives c='d' and no media kind, whatever the stat said.
    dir.isDir = true;
    int64_t row = 0;
    return insertFileToVol(mt, dir, 0, &row) < 0 ? 0 : row;
}
