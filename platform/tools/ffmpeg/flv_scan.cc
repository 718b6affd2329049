/*
 * Walks an FLV byte stream as a resumable state machine, so a header or tag header split across
 * feed calls is collected in buf_ and finished on the next call. Each state consumes what it can
 * of the chunk and advances streamPos_. kHeader decides once whether the stream is FLV, tag
 * headers record the current tag's time and offset, and the first video body bytes decide whether
 * a key frame is listed. After the walk, the part of the chunk at or past fileStart_ is copied
 * out.
 */
#include "flv_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fffront {

namespace {

// fileStart_ holds this while a header to drop is still being read, and feed writes nothing while
// it does.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMaxHeader = 1 << 16;  // FLV headers are 9 bytes; allow some growth
constexpr unsigned char kVideoTag = 9;
constexpr unsigned char kAvc = 7;

// Big-endian value of the next bytes; callers pass 3 or 4.
std::uint32_t be(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

FlvScanner::FlvScanner(bool dropHeader) : dropHeader_(dropHeader), fileStart_(dropHeader ? kUnknown : 0) {}

void FlvScanner::feed(const unsigned char* data, size_t n, std::string* out,
                      std::vector<KeyFrame>* keys) {
    const std::uint64_t chunkStart = streamPos_;
    size_t i = 0;
    while (i < n) {
        switch (state_) {
            case State::kHeader: {
                size_t take = std::min(n - i, size_t(9) - have_);
                std::memcpy(buf_ + have_, data + i, take);
                have_ += take, i += take, streamPos_ += take;
                if (have_ < 9) break;
                std::uint32_t headerSize = be(buf_ + 5, 4);
                if (std::memcmp(buf_, "FLV", 3) != 0 || headerSize < 9 || headerSize > kMaxHeader) {
                    // Not FLV after all: give back what was held, pass the rest.
                    if (fileStart_ == kUnknown) out->append(reinterpret_cast<char*>(buf_), chunkStart);
                    fileStart_ = 0;
                    state_ = State::kNotFlv;
                    break;
                }
                // The header and the first previous-tag-size field.
                if (dropHeader_) fileStart_ = std::uint64_t(headerSize) + 4;
                // A 9-byte header gives 4, which is only the first previous-tag-size field; with
                // dropHeader_ the file then starts at 13.
                skip_ = headerSize - 9 + 4;
                have_ = 0;
                state_ = State::kSkip;
                break;
            }
            case State::kSkip: {
                size_t take = static_cast<size_t>(std::min<std::uint64_t>(n - i, skip_));
                skip_ -= take, i += take, streamPos_ += take;
                if (skip_ == 0) state_ = State::kTagHeader;
                break;
            }
            case State::kTagHeader: {
                if (have_ == 0) tagOffset_ = streamPos_;
                size_t take = std::min(n - i, size_t(11) - have_);
                std::memcpy(buf_ + have_, data + i, take);
                have_ += take, i += take, streamPos_ += take;
                if (have_ < 11) break;
                have_ = 0;
                tagSize_ = be(buf_ + 1, 3);  // 24 bits: cannot exceed what a tag may hold
                // The fourth timestamp byte is the extended high byte, placed above the three low
                // ones.
                tagTime_ = be(buf_ + 4, 3) | std::uint32_t(buf_[7]) << 24;
                // Only the low five bits name the tag type. An empty video tag has no body to
                // inspect, so it is handled like any other tag.
                videoTag_ = (buf_[0] & 0x1f) == kVideoTag && tagSize_ > 0;
                skip_ = tagSize_;
                state_ = videoTag_ ? State::kVideoHead : State::kTagBody;
                // An empty tag has no body, so only its 4-byte trailing size field is left.
                if (skip_ == 0) {
                    skip_ = 4;
                    state_ = State::kSkip;
                }
                break;
            }
            case State::kVideoHead: {
                // The first body byte holds the frame type and codec; for AVC
                // the second says whether this is a picture or the decoder set-up.
                const size_t need = std::min<std::uint32_t>(tagSize_, 2);
                size_t take = std::min(n - i, need - have_);
                std::memcpy(buf_ + have_, data + i, take);
                have_ += take, i += take, streamPos_ += take;
                skip_ -= take;
                if (have_ < need) break;
                have_ = 0;
                const bool keyFrame = (buf_[0] >> 4) == 1;
                const bool avc = (buf_[0] & 0x0f) == kAvc;
                const bool picture = !avc || (need == 2 && buf_[1] == 1);
                // Offsets are made relative to the written file, so with a dropped 13-byte header
                // a tag at stream position 13 is listed at 0.
                if (keyFrame && picture && tagOffset_ >= fileStart_)
                    keys->push_back({tagTime_, tagOffset_ - fileStart_});
                state_ = State::kTagBody;
                break;
            }
            case State::kTagBody: {
                size_t take = static_cast<size_t>(std::min<std::uint64_t>(n - i, skip_));
                skip_ -= take, i += take, streamPos_ += take;
                if (skip_ == 0) {
                    skip_ = 4;  // the previous-tag-size field after every tag
                    state_ = State::kSkip;
                }
                break;
            }
            case State::kNotFlv:
                streamPos_ += n - i;
                i = n;
                break;
        }
    }
    // What of this chunk lies at or after the file's start goes to the file.
    if (fileStart_ != kUnknown && fileStart_ < chunkStart + n) {
        // Example: fileStart_ 13 and a first chunk of 20 bytes give from 13 and 7 bytes written;
        // later chunks give from 0.
        std::uint64_t from = std::max(fileStart_, chunkStart) - chunkStart;
        out->append(reinterpret_cast<const char*>(data) + from, n - from);
    }
}

}  // namespace fffront
