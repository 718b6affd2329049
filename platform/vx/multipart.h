// A streaming reader of multipart/form-data bodies. Bytes go in as they come
// from the connection, in pieces of any size; parts come out through a sink
// as a start (its header lines read), blocks of data and an end. Memory
// stays bounded by one header line and the boundary, whatever a part's size:
// the bytes that may begin a boundary are held back until the next piece
// shows whether they do, so the line break before a boundary never reaches
// a part's data, wherever the pieces were cut.
#pragma once
#include <cstddef>
#include <string>

#include "http.h"

class MultipartSink {
public:
    virtual ~MultipartSink() = default;
    // Each returns false to stop the scan (the scanner then says kStopped).
    // A part's header lines were read.
    virtual bool partStart(HttpPart& part) = 0;
    // Data of the current part, in order.
    virtual bool partData(const char* p, size_t n) = 0;
    // whole: its closing boundary was seen; false: the input ended inside it.
    virtual bool partEnd(bool whole) = 0;
};

class MultipartScanner {
public:
    enum Status { kMore, kDone, kMalformed, kStopped };

    // `boundary` is the boundary line: "--" and the boundary parameter.
    MultipartScanner(std::string boundary, MultipartSink* sink);
    // More of the body; kMore while the form goes on.
    Status feed(const char* p, size_t n);
    // The body ended (all of it, or the client went away).
    Status finish();
    Status status() const { return status_; }
    // For kMalformed: "noboundary" (none at all), "eof,1" (the body ended
    // right after a boundary), "nonl" (a boundary not followed by a line
    // break or "--"), "eof" (inside a part's headers or data), "header" (a
    // header line over 8 KB), "partheader" (a header line refused).
    const char* why() const { return why_; }
    // The form was closed ("--" after the last boundary) but the body ended
    // before the line break that should follow it; every part is whole.
    bool closedWithoutLineBreak() const { return closedShort_; }

private:
    enum State { kPreamble, kAfterBoundary, kHeaders, kBody, kAfterClose };
    Status step();
    Status fail(const char* why);

    std::string delim_;  // "\r\n" + boundary line
    MultipartSink* sink_;
    std::string buf_;    // bytes not used yet
    State state_ = kPreamble;
    Status status_ = kMore;
    const char* why_ = "";
    bool closedShort_ = false;
    HttpPart part_;
};

// Reads the request's body (multipart/form-data with its boundary) into the
// scanner in blocks of up to 64 KB, until the form ends, the sink stops it,
// or the body ends; what follows a closed form is read and dropped. The
// scanner's last status.
MultipartScanner::Status httpScanMParts(HTTPREQ* req, MultipartScanner* scan);
