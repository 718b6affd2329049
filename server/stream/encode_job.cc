/*
 * Runs stream encodes on job threads and decides, for each request for an encode's output, whether
 * that output is served, awaited or made again. startEncode hands a copy of the job to the job
 * dispatcher. The job then records its process group in the slot table, refreshes the cache
 * record, removes partial output when the run fails, and frees its slot through doneGenTS.
 * planOutput checks the output, its ".p" marker and the slot table, all under genTSFileMutex, and
 * returns one of the three plans.
 */
#include "encode_job.h"

#include <fstream>

#include "files.h"
#include "jobs.h"
#include "log.h"
#include "stream_item.h"
#include "tcache.h"
#include "trace_bits.h"

namespace {

// The ".start" file names the first and the last closed segment.
void dropLastClosedSegment(const std::string& family) {
    // The file holds "first,last". For example, "3,7" deletes "<family>-7.ts". A last of 0, a last
    // before first, or unreadable text deletes nothing.
    std::ifstream in(family + ".start");
    int first = 0, last = 0;
    char comma = 0;
    if (in >> first >> comma >> last && comma == ',' && last >= first && last > 0)
        vxDeletePath(family + "-" + std::to_string(last) + ".ts");
}

}  // namespace

void startEncode(EncodeJob job) {
    if (txEventMask() & kEvtTxCommand) plog(2, "%s,%s", job.logKey, joinPipe(job.pipe).c_str());
    // Kept outside the job, so a failed dispatch can still give the slot back.
    SlotTicket ticket = job.ticket;
    bool dispatched = pDispatchJob(
        [job] {
            if (!job.marker.empty()) std::ofstream(job.marker) << "processing...\n";
            int rc = streamRunner().run(job.pipe, [&](pid_t group) {
                {
                    std::lock_guard<std::mutex> l(genTSFileMutex);
                    setFFMPEGTrackGroup(job.ticket, group);
                }
                if (!job.cache.tag.empty()) updateTCAccess(job.cache.id, job.cache.tag, job.cache.ttl);
            });
            bool stopped = false;
            {
                std::lock_guard<std::mutex> l(genTSFileMutex);
                // Read under the mutex because the stopping state is set by other threads under
                // it.
                stopped = stopRequested(job.ticket);
            }
            if (rc != 0 && !stopped && !job.segmentFamily.empty()) dropLastClosedSegment(job.segmentFamily);
            if (rc != 0) {
                plog(2, "dbgents,end,%d,%d", job.ticket.slot, rc);
                if (job.failLog && !job.dropOnFailure.empty()) plog(2, job.failLog, job.dropOnFailure[0].c_str());
                for (const auto& f : job.dropOnFailure) vxDeletePath(f);
            }
            if (!job.marker.empty()) vxDeletePath(job.marker);
            // Freed only after the job's files are removed, so the slot shows the encode as
            // running until then.
            doneGenTS(job.ticket);
        },
        "gents");
    if (!dispatched) releaseFFMPEGTrackId(ticket);
}

OutputPlan planOutput(const std::string& id, const std::string& tag, const std::string& track,
                      const std::string& output, bool stale, int chunk, const std::vector<std::string>& alsoDelete) {
    std::string marker = output + ".p";
    bool haveOutput = fileExists(output), haveMarker = fileExists(marker);
    if (haveOutput && !haveMarker && !stale) {
        updateTCAccess(id, tag, 0);
        return OutputPlan::ServeWhole;
    }
    int running = encodeFirstChunk(id, tag);
    // running >= 0 means some slot encodes this item and tag. For example, with an encode that
    // began at chunk 4, a request for chunk 4 whose file is not there yet waits for it. A request
    // for chunk 9 with no file falls through and starts a new encode.
    if (running >= 0 && !stale && (haveMarker || (!haveOutput && running == chunk))) return OutputPlan::ServeGrowing;
    // A tag-less client must not stop other tag-less clients' encodes.
    if (track == "none")
        releaseFFMPEGTrackIdByTrack(track, id, tag);
    else
        releaseFFMPEGTrackIdByTrack(track);
    vxDeletePath(marker);
    vxDeletePath(output);
    for (const auto& f : alsoDelete) vxDeletePath(f);
    return OutputPlan::Start;
}
