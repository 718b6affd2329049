/*
 * ISO base media box primitives. Headers are parsed against the bytes that remain, and the
 * big-endian Reader stays failed once a read runs short. The Writer either writes bytes or only
 * counts them, and endBox patches a 32-bit size over the placeholder beginBox wrote. readBoxes
 * builds a Node tree, descending only into the index containers. writeBox writes a tree back out,
 * giving every box an 8-byte header.
 */
#include "box.h"

namespace nalcut {

std::string fourccText(std::uint32_t type) {
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        // Byte i counts from the top: i=0 shifts by 24 and gives the first character.
        char c = char(type >> (24 - 8 * i));
        if (c >= 0x20 && c < 0x7f) s[i] = c;
    }
    return s;
}

bool readBoxHeader(const std::uint8_t* p, std::size_t have, std::uint64_t room, BoxHeader* out) {
    if (have < 8 || room < 8) return false;
    Reader r(p, have);
    std::uint64_t size = r.u32();
    out->type = r.u32();
    out->headerSize = 8;
    // A size field of 1 means a 64-bit size follows the type, making the header 16 bytes.
    if (size == 1) {
        if (have < 16 || room < 16) return false;
        size = r.u64();
        out->headerSize = 16;
    } else if (size == 0) {
        size = room;
    }
    // A box smaller than its own header, such as size 4 with an 8-byte header, is rejected, and so
    // is one of size 100 when only 60 bytes of room remain.
    if (size < out->headerSize || size > room) return false;
    out->size = size;
    return true;
}

bool Reader::take(std::size_t k) {
    // Comparing with n_ - pos_ cannot overflow the way pos_ + k could. Once failed, every later
    // read fails too.
    if (!ok_ || n_ - pos_ < k) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t Reader::u8() {
    if (!take(1)) return 0;
    return p_[pos_++];
}

std::uint16_t Reader::u16() {
    if (!take(2)) return 0;
    // Big-endian: the bytes 0x12 0x34 give 0x1234.
    std::uint16_t v = std::uint16_t(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::uint32_t Reader::u32() {
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | p_[pos_ + i];
    pos_ += 4;
    return v;
}

std::uint64_t Reader::u64() {
    if (!take(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p_[pos_ + i];
    pos_ += 8;
    return v;
}

void Reader::skip(std::size_t k) {
    if (take(k)) pos_ += k;
}

const std::uint8_t* Reader::bytes(std::size_t k) {
    if (!take(k)) return nullptr;
    const std::uint8_t* at = p_ + pos_;
    pos_ += k;
    return at;
}

void Writer::u16(std::uint16_t v) {
    const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
    put(b, 2);
}

void Writer::u32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    put(b, 4);
}

void Writer::u64(std::uint64_t v) {
    u32(std::uint32_t(v >> 32));
    u32(std::uint32_t(v));
}

std::size_t Writer::beginBox(std::uint32_t type) {
    std::size_t start = size();
    u32(0);
    u32(type);
    return start;
}

void Writer::endBox(std::size_t start) {
    const std::uint64_t size = this->size() - start;
    // Sets the flag the caller checks through ok(); the patch below still runs on a writing
    // writer.
    if (size > 0xFFFFFFFFu) ok_ = false;
    // A measuring writer holds no bytes to patch; only the count and the size check matter.
    if (measure_) return;
    // Overwrites, highest byte first, the zero size that beginBox wrote at start.
    for (int i = 0; i < 4; ++i) b_[start + i] = std::uint8_t(size >> (24 - 8 * i));
}

namespace {

bool isContainer(std::uint32_t type) {
    return type == fourcc("moov") || type == fourcc("trak") || type == fourcc("edts") ||
           type == fourcc("mdia") || type == fourcc("minf") || type == fourcc("stbl");
}

// The containers nest five deep at most; the limit keeps a hostile file from
// recursing without end.
bool readLevel(const std::uint8_t* p, std::size_t n, int depth, std::vector<Node>* out,
               std::string* why) {
    // The top level is depth 0, so up to nine levels are read before this check trips.
    if (depth > 8) {
        *why = "boxes nested too deep";
        return false;
    }
    std::size_t pos = 0;
    while (pos < n) {
        BoxHeader h;
        // Both the readable bytes and the room are what is left of the parent, so a child can
        // never reach past it.
        if (!readBoxHeader(p + pos, n - pos, n - pos, &h)) {
            *why = "box size beyond its parent";
            return false;
        }
        Node node;
        node.type = h.type;
        const std::uint8_t* body = p + pos + h.headerSize;
        // Cannot underflow, because readBoxHeader ensured headerSize <= size <= n - pos.
        const std::size_t bodySize = std::size_t(h.size - h.headerSize);
        if (isContainer(h.type)) {
            node.container = true;
            if (!readLevel(body, bodySize, depth + 1, &node.children, why)) return false;
        } else {
            // A leaf's payload is copied out, so the Node tree does not depend on p staying alive.
            node.payload.assign(body, body + bodySize);
        }
        out->push_back(std::move(node));
        // The size is at least 8, so every pass moves forward and the loop ends.
        pos += std::size_t(h.size);
    }
    return true;
}

}  // namespace

bool readBoxes(const std::uint8_t* p, std::size_t n, std::vector<Node>* out, std::string* why) {
    return readLevel(p, n, 0, out, why);
}

void writeBox(Writer& w, const Node& box) {
    std::size_t at = w.beginBox(box.type);
    // A container writes only its children; a payload on a container node is not written.
    if (box.container)
        for (const Node& c : box.children) writeBox(w, c);
    else
        w.raw(box.payload);
    w.endBox(at);
}

const Node* findBox(const std::vector<Node>& boxes, std::uint32_t type) {
    for (const Node& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

}  // namespace nalcut
