/*
 * Holds the process-wide set of indexer hooks, which starts as the defaults and is changed only
 * through setIndexSeams. indexSeams hands out a copy taken under seamsMutex, so callers run the
 * functions without the lock while another thread installs new ones. Until a queue is installed,
 * video and audio hand-overs become tx rows whose a column is 0 for video and 1 for audio.
 */
#include "index_seams.h"

#include <mutex>

#include "mount.h"
#include "sql.h"

namespace {

// Until the queue is installed, a hand-over is a row in tx.
void recordVideoInTx(VXMount* mt, int64_t row, const FFmpegInfo& info, const std::string& ext, uint32_t j) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    doSqlInsertUniq(vxDB, "insert into tx (t,a,j,d) values ('.f%xx%Lx%Q',0,%u,%u);", mt->vol, row, ext.c_str(), j,
                    info.duration);
}

void recordAudioInTx(VXMount* mt, int64_t row, const std::string& ext, uint32_t j, uint32_t seconds) {
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    doSqlInsertUniq(vxDB, "insert into tx (t,a,j,d) values ('.f%xx%Lx%Q',1,%u,%u);", mt->vol, row, ext.c_str(), j,
                    seconds);
}

IndexSeams defaults() {
    IndexSeams s;
    s.photoThumbnails = [](const std::string&, const std::string&, const std::string&, const std::string&) {
        return false;
    };
    s.videoThumbnails = [](const std::string&, const FFmpegInfo&, const std::string&, const std::string&) {
        return false;
    };
    s.subtitleCount = [](const std::string&, const FFmpegInfo&) { return SubtitleArchive{}; };
    s.queueVideo = recordVideoInTx;
    s.queueAudio = recordAudioInTx;
    s.queueChanged = [] {};
    return s;
}

std::mutex seamsMutex;
IndexSeams& current() {
    // A function-local static is built once, on the first call, even when threads race to make
    // that call.
    static IndexSeams s = defaults();
    return s;
}

}  // namespace

bool SubtitleArchive::placeAt(const std::string& target) {
    // A count of 0 or less means there is no archive, whatever path holds.
    if (count <= 0 || path.empty() || target.empty()) return false;
    size_t slash = target.rfind('/');
    // The parent folder is made only when target contains a slash; a bare name is renamed in
    // place.
    if (slash != std::string::npos && !vxMkdirs(target.substr(0, slash))) return false;
    return vxRename(path, target);
}

void setIndexSeams(const IndexSeams& seams) {
    std::lock_guard<std::mutex> l(seamsMutex);
    IndexSeams& c = current();
    // An empty std::function is skipped, so an install that sets only queueVideo leaves the other
    // five as they were.
    if (seams.photoThumbnails) c.photoThumbnails = seams.photoThumbnails;
    if (seams.videoThumbnails) c.videoThumbnails = seams.videoThumbnails;
    if (seams.subtitleCount) c.subtitleCount = seams.subtitleCount;
    if (seams.queueVideo) c.queueVideo = seams.queueVideo;
    if (seams.queueAudio) c.queueAudio = seams.queueAudio;
    if (seams.queueChanged) c.queueChanged = seams.queueChanged;
}

IndexSeams indexSeams() {
    std::lock_guard<std::mutex> l(seamsMutex);
    // Returns a copy, so later installs do not change functions a caller already holds.
    return current();
}
