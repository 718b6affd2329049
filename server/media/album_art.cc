#include "album_art.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include "art_answer.h"
#include "cfg.h"
#include "change_times.h"
#include "files.h"
#include "http.h"
#include "index_tools.h"
#include "log.h"
#include "md5sig.h"
#include "mount.h"
#include "paths.h"
#include "percent.h"
#include "sql.h"
#include "trace_bits.h"
#include "utf8.h"
#include "vxpkt.h"

namespace {

constexpr uint32_t kStateBits = 15, kFailureBits = 240, kOneFailure = 16;
constexpr uint32_t kStateService = 3, kStateNone = 15;
constexpr uint32_t kSettled = 65535;  // vxsMUDPs once the service connection allows outside work
constexpr uint32_t kEvtArtRequests = 0x4000;
constexpr std::chrono::seconds kRetryDelay{5};
// The service answers with a line; a picture may take longer, and a cover
// has no business being larger than this.
constexpr std::chrono::seconds kAnswerTime{20}, kPictureTime{60};
constexpr uint64_t kPictureMax = 10u << 20;

std::mutex netMutex;
AlbumArtNet net;

AlbumArtNet currentNet() {
    std::lock_guard<std::mutex> l(netMutex);
    return net;
}

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

struct Album {
    int64_t id = 0;
    std::string title, artist;
    uint32_t f = 0;
};

// Read whole before any look-up, so no statement stays open on the volume's
// database while the network is waited for.
std::vector<Album> albumsToAsk(VXMount* mt) {
    std::vector<Album> out;
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select i,a,n,f from aa where (f&%u)=0 and (f&%u)!=%u;", kStateBits,
                   kFailureBits, kFailureBits) != 0)
        return out;
    while (vxStepSQL(&q) == 1) out.push_back({q.i64(0), q.text(1), q.text(2), q.u32(3)});
    return out;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Fetches the picture the service named and shrinks it into the album's
// "m.jpg". Working files get names of this run's own, so a walk or another
// volume's pass never takes them.
bool storePicture(VXMount* mt, int64_t row, const ArtAnswer& answer, VXHttpGet get,
                  const AlbumArtNet& n) {
    static std::atomic<uint64_t> runs{0};
    std::string base = std::string(mt->tdbDir) + "/.tdb/aa" + std::to_string(++runs) + "_";
    std::string download = base + (answer.png ? "a.png" : "a.jpg"), shrunk = base + "m.jpg";
    get.url = answer.url;
    get.protocols = "http,https";
    get.maxBytes = kPictureMax;
    get.timeLimit = kPictureTime;
    VXHttpResult r = n.getFile(get, download);
    bool stored = false;
    if (!r.ok()) {
        plog(2, "w,aa,picture,%s,%ld,%s,%s", vxHttpErrorName(r.error), r.status, answer.url.c_str(),
             r.detail.c_str());
    } else {
        std::string target = mkTFile(mt->tdbDir, static_cast<uint64_t>(row), "m.jpg");
        // Shrunk under the working name first: a picture that does not
        // decode leaves no file, and an old "m.jpg" is never taken for new.
        stored = !target.empty() &&
                 resizePicture(download, shrunk, pcfgNumber("image.thumbnailWidth", 210),
                               pcfgNumber("image.thumbnailHeight", 210)) &&
                 vxMkdirs(folderOf(target)) && vxRename(shrunk, target);
        plog(2, "aa,cp,%d,%s,%s", stored ? 1 : 0, download.c_str(), target.c_str());
    }
    vxDeletePath(download);
    vxDeletePath(shrunk);
    return stored;
}

enum class Outcome { Unchanged, Stored, NotFound, Failed, ServiceDown };

Outcome askService(VXMount* mt, const Album& album, const std::string& host, const std::string& key,
                   const VXHttpGet& base, const AlbumArtNet& n) {
    VXHttpGet get = base;
    get.url = albumArtRequestUrl(host, album.artist, album.title, key);
    get.protocols = "https";
    get.maxBytes = kArtAnswerMax;
    get.timeLimit = kAnswerTime;
    bool trace = txEventMask() & kEvtArtRequests;
    if (trace)
        plog(2, "aa,req,%s,%s,%s", album.artist.c_str(), album.title.c_str(), get.url.c_str());
    std::string body;
    VXHttpResult r = n.getText(get, &body);
    if (!r.ok()) {
        switch (r.error) {
            case VXHttpError::TooLarge:
                return Outcome::Failed;  // no answer the service gives
            case VXHttpError::Unreachable:
            case VXHttpError::TimedOut:
            case VXHttpError::BadAddress:
            case VXHttpError::Cancelled:
                plog(1, "e,aa,service,%s,%s,%s", vxHttpErrorName(r.error), host.c_str(),
                     r.detail.c_str());
                return Outcome::ServiceDown;
            default:
                plog(2, "w,aa,req,%s,%ld,%Ld,%s", vxHttpErrorName(r.error), r.status, album.id,
                     r.detail.c_str());
                return Outcome::Unchanged;
        }
    }
    ArtAnswer answer = parseArtAnswer(body);
    if (trace) plog(2, "aa,rsp,%s", body.substr(0, body.find_last_not_of(" \t\r\n") + 1).c_str());
    switch (answer.kind) {
        case ArtAnswer::Nothing:
            return Outcome::Unchanged;
        case ArtAnswer::NotFound:
            return Outcome::NotFound;
        case ArtAnswer::Malformed:
            return Outcome::Failed;
        case ArtAnswer::Picture:
            return storePicture(mt, album.id, answer, base, n) ? Outcome::Stored : Outcome::Failed;
    }
    return Outcome::Unchanged;
}

void rearm(VXMount* mt, std::chrono::seconds delay) { ptimerReset_(mt->ptimer, delay); }

}  // namespace

std::string albumArtSignedText(const std::string& artist, const std::string& album) {
    return "/artpath.php?artist=" + artist + "&album=" + album;
}

std::string albumArtRequestUrl(const std::string& host, const std::string& artist,
                               const std::string& album, const std::string& key) {
    std::string sig = vxMD5Sig(albumArtSignedText(artist, album), key);
    return vx::format("https://%s/artpath.php?artist=%W&album=%W&sig=%W", host.c_str(),
                      artist.c_str(), album.c_str(), sig.c_str());
}

void setAlbumArtNet(AlbumArtNet n) {
    std::lock_guard<std::mutex> l(netMutex);
    net = std::move(n);
}

void updateAlbumArt(VXMount* mt) {
    if (mt->shutdown) return;
    std::string host = pcfgText("myAlbumArtServer", "");
    if (host.empty() || vxsMUDPs() != kSettled) {
        // Cheap to look again; no line at the default level, it would come
        // every five seconds for ever.
        rearm(mt, kRetryDelay);
        plog(3, "aa,update,delay,%s,%d", mt->mntPt, static_cast<int>(kRetryDelay.count()));
        return;
    }
    // Passes of one volume never overlap.
    if (mt->updatingAlbumArt.exchange(1)) return;
    plog(2, "aa,update,begin,%s", mt->mntPt);
    std::string key = pcfgText("myAlbumArtServerKey", "");
    AlbumArtNet n = currentNet();
    VXHttpGet base;
    base.caFile = pcfgText("albumArtCAFile", "");
    base.cancelled = [mt] { return mt->shutdown || vxServiceStopping(); };
    auto stopping = [mt] { return mt->shutdown || vxServiceStopping(); };

    int looked = 0;
    for (const Album& album : albumsToAsk(mt)) {
        if (stopping()) break;
        ++looked;
        if (!vx::validUtf8(album.artist) || !vx::validUtf8(album.title)) continue;
        Outcome outcome = askService(mt, album, host, key, base, n);
        if (outcome == Outcome::ServiceDown) break;
        uint32_t f = album.f;
        switch (outcome) {
            case Outcome::Stored:
                f = (f & ~kStateBits) | kStateService;
                break;
            case Outcome::NotFound:
                f = (f & ~kStateBits) | kStateNone;
                break;
            case Outcome::Failed:
                f += kOneFailure;
                break;  // below 15 failures here, so no carry
            default:
                continue;
        }
        doSqlExec(mt->db, "update aa set f=%u where i=%Ld;", f, album.id);
        if (outcome == Outcome::Stored) albumArtMod(nowSeconds());
    }
    // A pass cut short by shutdown is not recorded, so the next start runs
    // it again soon.
    if (!stopping()) {
        vxMntSetCfgUInt32(mt, "a", nowSeconds());
        rearm(mt, std::chrono::seconds(
                      std::max<uint32_t>(pcfgNumber("albumArtUpdateInterval", 86400), 1)));
    }
    plog(2, "aa,update,end,%s,%d", mt->mntPt, looked);
    mt->updatingAlbumArt = 0;
}
