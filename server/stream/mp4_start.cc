/*
 * Serves an MP4 request that carries a positive "start" by asking h264Stream for a cut of the
 * file. The cut's new header lands in io.header, its total length in total, and its data is then
 * read from fp. The byte range the client asked for is resolved against that total, so a range may
 * fall in the header, in the data, or across both. Header bytes go out from memory in pieces; the
 * rest is copied from the file.
 */
#include "mp4_start.h"

#include <algorithm>
#include <cstdlib>

#include "log.h"
#include "nalcut.h"
#include "vxpkt.h"

namespace {

constexpr size_t kHeaderPiece = 2048;

}  // namespace

int handleVXHttpH264(HTTPREQ* req, FILE* fp) {
    const char* type = req->contentType ? req->contentType : vxContentTypeForExt(req->pageExt);
    // Only MP4 replies that have parameters are cut. Returning 0 hands the file back to the
    // default sender untouched.
    if (type != httpConstContentMP4 || !req->params) return 0;
    const char* startText = plGetVal(req->params, "start");
    double start = startText ? std::strtod(startText, nullptr) : 0;
    // The negated test also rejects NaN, and a missing or unparsable value, which strtod turns
    // into 0. So start=0 or start=abc sends the whole file.
    if (!(start > 0)) return 0;
    uint64_t total = 0;
    H264StreamIo io;
    io.file = fp;
    io.start = start;
    io.total = &total;
    // Any result other than 1 means no cut was made. Nothing of the reply has been changed yet, so
    // returning 0 lets the whole file go out.
    if (h264Stream(&io) != 1) return 0;

    // A range is served over the cut's own bytes: header, then data.
    req->contentType = httpConstContentMP4;
    req->extraHeaders += "Accept-Ranges: bytes\r\n";
    uint64_t a = 0, b = total;
    // A negative result means the range cannot be met. A positive one means a partial range [a, b)
    // was set, with b exclusive, as the b - 1 and b - a below show. Zero leaves a=0 and b=total,
    // the whole cut.
    int r = vxHttpResolveRange(req, total, &a, &b);
    if (r < 0) {
        req->status = 416;
        req->extraHeaders += vx::format("Content-Range: bytes */%llu\r\n", static_cast<unsigned long long>(total));
        vxSendHTTPHeader(req, 0);
        return 1;
    }
    if (r > 0) {
        req->status = 206;
        req->extraHeaders += vx::format("Content-Range: bytes %llu-%llu/%llu\r\n", static_cast<unsigned long long>(a),
                                        static_cast<unsigned long long>(b - 1), static_cast<unsigned long long>(total));
    }
    int rc = vxSendHTTPHeader(req, static_cast<int64_t>(b - a));
    if (rc == 0 && !req->isHead) {
        const uint64_t headerLength = io.header.size();
        // Example: header 5000 bytes, a=1000, b=9000. The loop sends 2048 bytes from 1000, then
        // 1952 bytes from 3048. It stops at 5048, which is past min(b, headerLength)=5000.
        for (uint64_t at = a; rc == 0 && at < std::min(b, headerLength); at += kHeaderPiece) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(kHeaderPiece, std::min(b, headerLength) - at));
            rc = vxHttpSendRaw(req, io.header.data() + at, n);
        }
        if (rc == 0 && b > headerLength) {
            // Range bytes that lie past the header are skipped relative to fp's current position.
            // With the example above, skip is 0 and 9000-5000=4000 data bytes are sent. With
            // a=6000, skip is 1000 and 3000 bytes are sent.
            uint64_t skip = a > headerLength ? a - headerLength : 0;
            if (skip) fseeko(fp, static_cast<off_t>(skip), SEEK_CUR);
            rc = vxHttpSendFPData(req, fp, b - std::max(a, headerLength)) < 0 ? -1 : 0;
        }
    }
    // Send failures are only logged. The handler still returns 1, so the caller does not send the
    // file a second time.
    if (rc != 0) plog(1, "http,0x%x,0x%x,err,h264fsend,%d", vxHttpConTrack(req), 0u, rc);
    return 1;
}
