/*
 * Runs one background conversion job for an item and records its outcome in the item's flag bits.
 * doffmpegBg resolves the variant, its output file and its bit rate, then runs doffmpeg;
 * doffmpegAudioBg runs doffmpegAudio. Both write flags through setFlagBits, which writes the
 * volume's table first and then the combined table. They copy the bits into *j only after that
 * write succeeded.
 */
#include "bg_jobs.h"

#include <algorithm>

#include "cfg.h"
#include "convert.h"
#include "ffmpeg_control.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "probe_store.h"
#include "queue_rules.h"
#include "sql.h"
#include "trace_bits.h"

namespace {

constexpr int kAudioKbps = 128;

bool silentRuns() { return !(txDebugLevel() & kDbgTxVerbose); }

// Sets `bits` in the row's flags on the volume and the combined table;
// false when the volume's table could not be written.
bool setFlagBits(VXMount* mt, int64_t row, uint32_t bits) {
    // Only the volume's write decides the result; the combined table's outcome is not checked.
    if (doSqlExec(mt->db, "update fi set j=j|%u where i=%Ld;", bits, row) != 0) return false;
    doUpdateMaster("update fi set j=j|%u where v=%u and i=%Ld;", bits, mt->vol, row);
    return true;
}

}  // namespace

int doffmpegBg(const BgJob& job, VXMount* mt, int64_t row, char letter, uint32_t* j, const std::string& outPath,
               std::string* outFile) {
    const VideoVariant* v = findVariant(letter);
    if (!v) return kConvertFailed;
    *outFile = mkTFile(mt->tdbDir, static_cast<uint64_t>(row), v->suffix);
    const int bitRate = static_cast<int>(pcfgNumber(v->rateKey, v->defaultRate));
    const uint32_t testDuration = pcfgNumber("video.testDuration", kWholeDuration);
    // This limit is only logged; doffmpeg gets testDuration itself. With a test duration of 30
    // below kWholeDuration and a 600 s video, 30 is logged; otherwise the full duration is.
    const uint32_t limit = testDuration < kWholeDuration ? std::min(testDuration, job.info.duration) : job.info.duration;
    txcLog(job.fileId.c_str(), job.info, job.inFile.c_str(), outFile->c_str(), bitRate, static_cast<int>(limit));

    int rc = kConvertFailed;
    // An empty path from mkTFile skips the conversion and counts as a failure, so the failure bit
    // is set.
    if (!outFile->empty())
        rc = doffmpeg(job.info, 2, job.inFile, outPath, *outFile, bitRate, testDuration, kBackgroundSmstats,
                      silentRuns());
    if (rc == kConvertStopped) return rc;
    if (rc == kConvertMade) {
        const uint32_t bits = v->available | v->settled;
        if (!setFlagBits(mt, row, bits)) {
            plog(1, "e,queue,flags,%s", job.fileId.c_str());
            return kConvertFailed;
        }
        *j |= bits;
        return kConvertMade;
    }
    if (setFlagBits(mt, row, kConversionFailed)) *j |= kConversionFailed;
    return kConvertFailed;
}

int doffmpegAudioBg(const BgJob& job, VXMount* mt, int64_t row, uint32_t* j, uint32_t d, const std::string& outPath,
                    std::string* outFile) {
    *outFile = mkTFile(mt->tdbDir, static_cast<uint64_t>(row), "sa.m4a");
    tlog("txa,%s,%s\n", job.fileId.c_str(), job.inFile.c_str());
    int rc = kConvertFailed;
    if (!outFile->empty())
        rc = doffmpegAudio(job.inFile, outPath, *outFile, kAudioKbps, d, kBackgroundSmstats, silentRuns());
    if (rc == kConvertStopped) return rc;
    // The audio row records either outcome, so it is not tried again; rc itself passes through
    // unless the flag write fails.
    const uint32_t bits = rc == kConvertMade ? kAudioCopyMade : kAudioCopyNone;
    if (!setFlagBits(mt, row, bits)) {
        plog(1, "e,queue,flags,%s", job.fileId.c_str());
        return kConvertFailed;
    }
    *j |= bits;
    return rc;
}
