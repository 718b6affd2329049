// Follows an FLV stream as ffmpeg writes it, for the file a player seeks in
// by byte position: optionally drops the file header (the server sends its
// own when the stream starts at a position), and lists where key frames
// start. Every size read from the stream is checked before it is trusted; a
// stream that is not FLV passes through unchanged with no key frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fffront {

struct KeyFrame {
    std::uint32_t timeMs;   // the tag's time stamp
    std::uint64_t offset;   // where its tag begins in the written file
};

class FlvScanner {
public:
    explicit FlvScanner(bool dropHeader);

    // Takes the next bytes of the stream. Appends what belongs in the file to
    // *out and the key frames that begin in these bytes to *keys.
    void feed(const unsigned char* data, size_t n, std::string* out, std::vector<KeyFrame>* keys);

    bool isFlv() const { return state_ != State::kNotFlv; }

private:
    enum class State { kHeader, kSkip, kTagHeader, kVideoHead, kTagBody, kNotFlv };
    bool dropHeader_;
    State state_ = State::kHeader;
    unsigned char buf_[16];
    size_t have_ = 0;             // bytes collected in buf_
    std::uint64_t skip_ = 0;      // bytes of the current part still to pass
    std::uint64_t streamPos_ = 0;
    std::uint64_t fileStart_;     // stream position of the file's first byte (unknown
                                  // while a header to drop is still being read)
    // The video tag being read, until its first body bytes tell whether it
    // begins a key frame.
    bool videoTag_ = false;
    std::uint32_t tagTime_ = 0;
    std::uint64_t tagOffset_ = 0;
    std::uint32_t tagSize_ = 0;
};

}  // namespace fffront
