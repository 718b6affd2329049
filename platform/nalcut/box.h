// Boxes of the ISO base media file format: headers read with every size
// checked against what remains, big-endian fields read with bounds checks,
// and a writer that patches box sizes once their contents are known.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nalcut {

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}
// "moov" for fourcc("moov"); unprintable bytes as '?', for messages.
std::string fourccText(std::uint32_t type);

struct BoxHeader {
    std::uint32_t type = 0;
    std::uint64_t size = 0;        // header included
    std::uint32_t headerSize = 0;  // 8, or 16 with a 64-bit size
};

// The longest header readBoxHeader needs to see.
constexpr std::size_t kMaxBoxHeader = 16;

// Reads the header at p (have bytes readable there) of a box that may take
// at most room bytes: the rest of its parent, or of the file. A size of 0
// means "up to the end of room". False when the header is cut short, or its
// size is below the header's own or beyond room.
bool readBoxHeader(const std::uint8_t* p, std::size_t have, std::uint64_t room, BoxHeader* out);

inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// Big-endian fields of a byte range. A read past the end yields 0 and makes
// ok() false for good, so a parser can read a whole record and check once.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    void skip(std::size_t k);
    // The next k bytes, for tables read in bulk; null (and failed) when
    // fewer are left.
    const std::uint8_t* bytes(std::size_t k);
    bool ok() const { return ok_; }
    std::size_t left() const { return ok_ ? n_ - pos_ : 0; }
    std::size_t pos() const { return pos_; }

private:
    bool take(std::size_t k);
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    // A writer that only counts: the size of what would be written, without
    // the cost of writing it.
    static Writer measuring() {
        Writer w;
        w.measure_ = true;
        return w;
    }
    void reserve(std::size_t n) { b_.reserve(n); }
    void u8(std::uint8_t v) { put(&v, 1); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void raw(const std::uint8_t* p, std::size_t n) { put(p, n); }
    void raw(const std::vector<std::uint8_t>& v) { put(v.data(), v.size()); }
    // A box with a 32-bit size: begin returns its start, end patches the size.
    std::size_t beginBox(std::uint32_t type);
    void endBox(std::size_t start);
    // False when a box grew past 4 GiB, which a 32-bit size cannot say.
    bool ok() const { return ok_; }
    std::size_t size() const { return measure_ ? counted_ : b_.size(); }
    std::vector<std::uint8_t>& bytes() { return b_; }

private:
    void put(const std::uint8_t* p, std::size_t n) {
        if (measure_) counted_ += n;
        else b_.insert(b_.end(), p, p + n);
    }
    std::vector<std::uint8_t> b_;
    bool measure_ = false;
    std::size_t counted_ = 0;
    bool ok_ = true;
};

// A box of the index held in memory: a container's children, or any other
// box's payload (the bytes after its header) kept as read.
struct Node {
    std::uint32_t type = 0;
    bool container = false;
    std::vector<std::uint8_t> payload;
    std::vector<Node> children;
};

// The boxes in n bytes at p, in order. Descends into the containers of the
// index (moov, trak, edts, mdia, minf, stbl). False (why says where) when a
// box does not fit in its parent.
bool readBoxes(const std::uint8_t* p, std::size_t n, std::vector<Node>* out, std::string* why);
void writeBox(Writer& w, const Node& box);
// The first child of that type, or null.
const Node* findBox(const std::vector<Node>& boxes, std::uint32_t type);

}  // namespace nalcut
