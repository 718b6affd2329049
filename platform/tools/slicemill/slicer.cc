#include "slicer.h"

#include <algorithm>

namespace slicemill {

namespace {

constexpr int64_t kTicks = 90000;  // per second
// An encoder told to put a key frame at a boundary may place it a hair early.
constexpr int64_t kTolerance = kTicks / 10;
// A stream silent this long after a cut holds the previous segment open no
// longer (its next PES may never come).
constexpr int64_t kTailLimit = 2 * kTicks;
constexpr int64_t kWrap = int64_t(1) << 33;

}  // namespace

Slicer::Slicer(int seconds, Sink& sink)
    : period_(int64_t(std::max(seconds, 1)) * kTicks), sink_(sink) {}

int64_t Slicer::streamTime(int64_t raw) {
    if (!haveTime_) {
        haveTime_ = true;
        lastRaw_ = raw;
        last_ = 0;
        return last_;
    }
    int64_t d = (raw - lastRaw_) % kWrap;
    if (d >= kWrap / 2) d -= kWrap;
    if (d < -kWrap / 2) d += kWrap;
    lastRaw_ = raw;
    const int64_t jump = std::max<int64_t>(60 * kTicks, 3 * period_);
    if (d > jump || d < -jump) d = 0;  // a new clock: time carries on from here
    last_ += d;
    return last_;
}

uint16_t Slicer::cuttingPid(const TsReader& reader) const {
    const auto& streams = reader.streams();
    for (StreamKind kind : {StreamKind::kVideo, StreamKind::kAudio}) {
        for (const Stream& s : streams)
            if (s.kind == kind) return s.pid;
    }
    return streams.empty() ? kNullPid : streams.front().pid;
}

bool Slicer::cutDue(const Packet& p, int64_t t, bool cutStream) const {
    if (!haveBase_) return false;
    const int64_t rel = t - base_;
    const int64_t due = boundary_ * period_ - kTolerance;
    if (cutStream) {
        const bool canOpen = p.keyFrame || p.stream->kind != StreamKind::kVideo;
        // Without a key frame up to the next boundary, cut there all the same.
        return rel >= due && (canOpen || rel >= due + period_);
    }
    // The cutting stream has ended or never came: the others keep the time.
    return rel >= due && (!cutStreamSeen_ || t - lastCutStreamAt_ > period_);
}

void Slicer::writeProgram(const TsReader& reader) {
    if (!reader.hasProgram()) return;
    std::vector<uint8_t> out = packetizeSection(kPatPid, reader.patSection(), &patCounter_);
    std::vector<uint8_t> pmt = packetizeSection(reader.pmtPid(), reader.pmtSection(), &pmtCounter_);
    out.insert(out.end(), pmt.begin(), pmt.end());
    sink_.write(false, out.data(), out.size());
    revision_ = reader.programRevision();
}

void Slicer::closePrevious() {
    if (!previousOpen_) return;
    previousOpen_ = false;
    for (auto& [pid, st] : pids_) st.behind = false;
    sink_.closePrevious();
}

bool Slicer::cut(uint16_t pid, int64_t t, const TsReader& reader) {
    closePrevious();
    if (!sink_.openSegment()) {
        stopped_ = true;
        return false;
    }
    ++segments_;
    ++boundary_;
    cutAt_ = t;
    // The streams with a PES under way in the old segment finish it there.
    bool anyBehind = false;
    for (auto& [other, st] : pids_) {
        st.behind = st.inCurrent && other != pid;
        st.inCurrent = false;
        anyBehind = anyBehind || st.behind;
    }
    previousOpen_ = true;
    if (!anyBehind) closePrevious();
    writeProgram(reader);
    return true;
}

bool Slicer::push(const Packet& p, const TsReader& reader) {
    if (stopped_) return false;
    if (p.kind != PacketKind::kElementary && p.kind != PacketKind::kPcr) {
        // A changed program goes into the running segment as it happens.
        if (segments_ > 0 && reader.hasProgram() && reader.programRevision() != revision_)
            writeProgram(reader);
        return true;
    }
    if (p.kind == PacketKind::kPcr) {
        if (segments_ > 0) sink_.write(false, p.bytes, kPacketSize);
        return true;
    }

    PidState& st = pids_[p.pid];
    if (p.pesStart) {
        st.started = true;
        st.dropping = false;
        const bool stamped = p.hasPts || p.hasDts;
        const int64_t t = stamped ? streamTime(p.hasPts ? p.pts : p.dts) : last_;
        const bool cutStream = p.pid == cuttingPid(reader);
        if (cutStream && stamped) {
            cutStreamSeen_ = true;
            lastCutStreamAt_ = t;
        }
        // A video frame before the stream's first key frame cannot be shown:
        // it is left out (unless key frames never come).
        if (!st.keyed) {
            if (cutStream && p.stream->kind == StreamKind::kVideo && !p.keyFrame && t < period_) {
                st.dropping = true;
                return true;
            }
            st.keyed = true;
        }
        if (segments_ == 0) {
            if (!sink_.openSegment()) {
                stopped_ = true;
                return false;
            }
            segments_ = 1;
            writeProgram(reader);
        } else if (stamped && cutDue(p, t, cutStream)) {
            if (!cut(p.pid, t, reader)) return false;
        }
        // Time counts from the earliest stamp of the first segment.
        if (stamped && segments_ == 1 && (!haveBase_ || t < base_)) {
            base_ = t;
            haveBase_ = true;
        }
        if (st.behind) {
            st.behind = false;
            bool anyBehind = false;
            for (const auto& [pid, other] : pids_) anyBehind = anyBehind || other.behind;
            if (!anyBehind) closePrevious();
        }
    } else if (!st.started || st.dropping || segments_ == 0) {
        return true;
    }

    if (previousOpen_ && last_ - cutAt_ > kTailLimit) closePrevious();
    sink_.write(st.behind, p.bytes, kPacketSize);
    if (!st.behind) st.inCurrent = true;
    return true;
}

}  // namespace slicemill
