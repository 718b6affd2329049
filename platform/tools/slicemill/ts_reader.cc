/*
 * Turns a byte stream of arbitrary chunks into 188-byte transport packets, classifies each against
 * the first program the PAT names, and hands every packet to the handler with PES time stamps and
 * a key-frame flag where present. feed finds packet boundaries and calls packet. PAT and PMT
 * payloads go through psiPayload and sectionBytes, which rebuild whole sections. section checks
 * each one before patIn and pmtIn update the program state that later packets are classified by.
 * packetizeSection goes the other way, wrapping a stored section into packets for output.
 */
#include "ts_reader.h"

#include <algorithm>
#include <cstring>

namespace slicemill {

namespace {

constexpr size_t kMaxSectionLength = 1021;  // section_length limit of PAT and PMT

// One entry of the most-significant-bit-first CRC table: byte i is placed in the top 8 bits and
// shifted out one bit at a time, folding in the polynomial whenever a 1 leaves the top.
uint32_t crcTableEntry(uint32_t i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    return c;
}

struct CrcTable {
    uint32_t v[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) v[i] = crcTableEntry(i);
    }
};

// Builds a 33-bit PES time stamp from 5 bytes, dropping the marker bit at the end of bytes 0, 2
// and 4: 3 bits from byte 0, 8+7 from bytes 1 and 2, 8+7 from bytes 3 and 4.
int64_t timeStamp(const uint8_t* b) {
    return (int64_t(b[0] >> 1) & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 |
           int64_t(b[3]) << 7 | int64_t(b[4] >> 1);
}

// Stream ids whose PES packets carry no optional header (no time stamps).
bool bareStreamId(uint8_t id) {
    return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 ||
           id == 0xF8 || id == 0xFF;
}

// Whether the first bytes of a video frame show one a decoder can start from:
// parameter sets or an intra picture at its head, by codec.
bool opensKeyFrame(uint8_t type, const uint8_t* es, size_t size) {
    // Scans for each 00 00 01 start code and reads the byte after it. Only the bytes of this first
    // packet's payload are searched, so a key-frame unit that starts in a later packet is not seen
    // here. A stream type not listed returns false at the first start code.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        const uint8_t b = es[i + 3];
        switch (type) {
            case 0x1B: {  // H.264: IDR slice or sequence parameter set
                const int nal = b & 0x1F;
                if (nal == 5 || nal == 7) return true;
                break;
            }
            case 0x24: {  // HEVC: IRAP picture, VPS or SPS
                const int nal = (b >> 1) & 0x3F;
                if ((nal >= 16 && nal <= 21) || nal == 32 || nal == 33) return true;
                break;
            }
            case 0x01:
            case 0x02:  // MPEG-1/2 video: sequence or GOP header
                if (b == 0xB3 || b == 0xB8) return true;
                break;
            default:
                return false;
        }
        // With the loop's own increment, the search resumes at the byte that followed the start
        // code.
        i += 2;
    }
    return false;
}

// Audio carried as private data, told by its PMT descriptor.
bool privateAudio(const uint8_t* desc, size_t size) {
    size_t pos = 0;
    // Walks tag, length, body triples; a length reaching past size ends the walk without a match
    // rather than reading beyond the descriptors.
    while (pos + 2 <= size) {
        const uint8_t tag = desc[pos];
        const size_t len = desc[pos + 1];
        if (pos + 2 + len > size) break;
        if (tag == 0x6A || tag == 0x7A || tag == 0x7B || tag == 0x7C) return true;  // AC-3, E-AC-3, DTS, AAC
        pos += 2 + len;
    }
    return false;
}

}  // namespace

// There is no final inversion, so running this over a whole section including its 4 trailing CRC
// bytes gives 0 when the section is intact, which is how section checks it.
uint32_t crc32Mpeg(const uint8_t* data, size_t size) {
    static const CrcTable table;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table.v[(crc >> 24) ^ data[i]];
    return crc;
}

// Stream types not listed here, 0x06 among them, are kOther; pmtIn turns 0x06 into audio when its
// descriptors say so.
StreamKind kindOfStreamType(uint8_t type) {
    switch (type) {
        case 0x01: case 0x02: case 0x10: case 0x1B: case 0x20: case 0x24: case 0x42: case 0xD1:
        case 0xEA:
            return StreamKind::kVideo;
        case 0x03: case 0x04: case 0x0F: case 0x11: case 0x1C: case 0x81: case 0x82: case 0x83:
        case 0x84: case 0x85: case 0x86: case 0x87: case 0x8A:
            return StreamKind::kAudio;
        default:
            return StreamKind::kOther;
    }
}

// Incoming bytes join the leftover tail from the previous call, so a packet split across calls is
// joined before use. pkt.bytes points into pending_, which this call erases from and later calls
// grow, so a handler that keeps packet bytes must copy them.
void TsReader::feed(const uint8_t* data, size_t size) {
    pending_.insert(pending_.end(), data, data + size);
    size_t pos = 0;
    const size_t have = pending_.size();
    // Stays in sync as long as each 188-byte step lands on 0x47; the first miss drops into the
    // search below.
    while (have - pos >= kPacketSize) {
        if (inSync_) {
            if (pending_[pos] == kSyncByte) {
                packet(&pending_[pos]);
                pos += kPacketSize;
                continue;
            }
            inSync_ = false;
        }
        // Out of sync: a sync byte counts only when the next packet's is
        // there too, or garbage would pass for packets one byte at a time.
        size_t q = pos;
        bool found = false, needMore = false;
        for (; q < have; ++q) {
            if (pending_[q] != kSyncByte) continue;
            // A sync byte whose follow-up position has not arrived stops the search; the bytes
            // from q on stay in pending_ and are tested again once more data comes.
            if (q + kPacketSize >= have) {
                needMore = true;
                break;
            }
            if (pending_[q + kPacketSize] == kSyncByte) {
                found = true;
                break;
            }
        }
        // Everything before the candidate sync byte counts as skipped; when no 0x47 is found at
        // all, q reaches have and the whole remainder is dropped.
        skipped_ += q - pos;
        pos = q;
        if (found) inSync_ = true;
        if (!found || needMore) break;
    }
    // Only consumed packets and skipped bytes are removed, keeping a partial packet or an
    // unconfirmed sync candidate for the next call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The PID is 13 bits over bytes 1 and 2; bit 0x40 of byte 1 marks a unit start and 0x80 a
// transport error. Adaptation field control bit 2 means an adaptation field follows, bit 1 a
// payload.
void TsReader::packet(const uint8_t* p) {
    ++packets_;
    Packet pkt;
    pkt.bytes = p;
    pkt.pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    pkt.unitStart = (p[1] & 0x40) != 0;
    const bool transportError = (p[1] & 0x80) != 0;
    const int control = (p[3] >> 4) & 3;
    size_t offset = 4;
    bool hasPayload = (control & 1) != 0;
    if (control & 2) {
        const size_t length = p[4];
        // At most 183 bytes fit after the length byte; a length of exactly 183 leaves offset 188
        // and so no payload, caught by the check below.
        if (length > kPacketSize - 5) {
            hasPayload = false;  // an adaptation field longer than the packet: nothing to trust
        } else {
            if (length > 0) pkt.randomAccess = (p[5] & 0x40) != 0;
            offset = 5 + length;
        }
    }
    if (offset >= kPacketSize) hasPayload = false;
    const uint8_t* payload = hasPayload ? p + offset : nullptr;
    const size_t payloadSize = hasPayload ? kPacketSize - offset : 0;

    // Damaged and null packets are passed on as kOther without looking at their contents.
    if (transportError || pkt.pid == kNullPid) {
        handler_(pkt);
        return;
    }
    // pmtPid_ starts as 0xFFFF, which no 13-bit PID equals, so nothing counts as PMT until a PAT
    // has been read.
    if (pkt.pid == kPatPid) {
        pkt.kind = PacketKind::kPat;
        if (payload) psiPayload(pkt.pid, pkt.unitStart, payload, payloadSize);
    } else if (pkt.pid == pmtPid_) {
        pkt.kind = PacketKind::kPmt;
        if (payload) psiPayload(pkt.pid, pkt.unitStart, payload, payloadSize);
    } else if (hasProgram()) {
        // pkt.stream points into streams_, which the next accepted PMT replaces, so it is good
        // only during the handler call.
        for (const Stream& s : streams_) {
            if (s.pid != pkt.pid) continue;
            pkt.kind = PacketKind::kElementary;
            pkt.stream = &s;
            // PES headers are read only when both scrambling-control bits of byte 3 are clear.
            if (pkt.unitStart && payload && (p[3] & 0xC0) == 0) pesHeader(pkt, payload, payloadSize);
            break;
        }
        // A PCR PID that is also one of the streams stays kElementary.
        if (!pkt.stream && pkt.pid == pcrPid_) pkt.kind = PacketKind::kPcr;
    }
    handler_(pkt);
}

// pesStart is set on the start code alone, even when no time stamps follow. The optional header is
// 9 fixed bytes plus data[8] more. A PTS needs 5 bytes from offset 9 and a DTS 5 more from offset
// 14, hence the end >= 14 and end >= 19 checks. PTS_DTS flags 2 give a PTS only, 3 give both, and
// 1 gives neither.
void TsReader::pesHeader(Packet& pkt, const uint8_t* data, size_t size) {
    if (size < 6 || data[0] != 0 || data[1] != 0 || data[2] != 1) return;
    pkt.pesStart = true;
    const uint8_t id = data[3];
    if (bareStreamId(id) || size < 9) return;
    const size_t headerLength = data[8];
    const size_t end = 9 + headerLength;
    if (end > size) return;  // header spills into the next packet: no time stamps from it
    const int flags = data[7] >> 6;
    if ((flags & 2) && end >= 14) {
        pkt.hasPts = true;
        pkt.pts = timeStamp(data + 9);
        if (flags == 3 && end >= 19) {
            pkt.hasDts = true;
            pkt.dts = timeStamp(data + 14);
        }
    }
    // The key-frame flag is the adaptation field's random-access bit or, failing that, a scan of
    // the ES bytes that follow the header in this packet.
    if (pkt.stream->kind == StreamKind::kVideo)
        pkt.keyFrame = pkt.randomAccess || opensKeyFrame(pkt.stream->type, data + end, size - end);
}

// Each table keeps its own buffer. A packet without unit start only extends a section already
// open; such packets arriving before any unit start are dropped.
void TsReader::psiPayload(uint16_t pid, bool unitStart, const uint8_t* data, size_t size) {
    SectionBuffer& buf = pid == kPatPid ? patBuf_ : pmtBuf_;
    if (!unitStart) {
        if (buf.open) sectionBytes(pid, buf, data, size);
        return;
    }
    // The pointer field is the first payload byte and counts the bytes that finish the previous
    // section; a pointer past the payload drops whatever was buffered.
    const size_t pointer = data[0];
    if (1 + pointer > size) {
        buf.open = false;
        buf.bytes.clear();
        return;
    }
    // The bytes before the pointer end the section already under way.
    if (buf.open) sectionBytes(pid, buf, data + 1, pointer);
    buf.bytes.clear();
    buf.open = true;
    sectionBytes(pid, buf, data + 1 + pointer, size - 1 - pointer);
}

void TsReader::sectionBytes(uint16_t pid, SectionBuffer& buf, const uint8_t* data, size_t size) {
    buf.bytes.insert(buf.bytes.end(), data, data + size);
    // Several sections can follow one another in one payload, so whole sections are cut off as
    // long as one is buffered. Example: a PAT with section_length 13 is handed on once 16 bytes
    // are buffered.
    while (buf.open && buf.bytes.size() >= 3) {
        if (buf.bytes[0] == 0xFF) {  // stuffing: no further section in this unit
            buf.open = false;
            break;
        }
        const size_t length = (buf.bytes[1] & 0x0F) << 8 | buf.bytes[2];
        // An oversized length closes the buffer until the next unit start reopens it.
        if (length > kMaxSectionLength) {
            buf.open = false;
            break;
        }
        // An incomplete section keeps the buffer open for the next packet.
        if (buf.bytes.size() < 3 + length) return;
        std::vector<uint8_t> s(buf.bytes.begin(), buf.bytes.begin() + static_cast<std::ptrdiff_t>(3 + length));
        buf.bytes.erase(buf.bytes.begin(), buf.bytes.begin() + static_cast<std::ptrdiff_t>(3 + length));
        section(pid, s);
        // A PAT that named a new PMT PID leaves this buffer's owner unchanged;
        // only the current section is affected.
    }
    // A closed buffer drops its leftovers, so stuffing or a bad length never carries into the next
    // unit.
    if (!buf.open) buf.bytes.clear();
}

// The 12-byte minimum lets patIn and pmtIn read their fixed header bytes, up to s[11], without
// further checks.
void TsReader::section(uint16_t pid, const std::vector<uint8_t>& s) {
    // Long form only, current tables, first section, CRC intact.
    if (s.size() < 12 || (s[1] & 0x80) == 0 || (s[5] & 0x01) == 0 || s[6] != 0) return;
    if (crc32Mpeg(s.data(), s.size()) != 0) return;
    // The table id must also match the PID: 0x00 on the PAT PID, 0x02 on the current PMT PID;
    // anything else is ignored.
    if (pid == kPatPid && s[0] == 0x00) patIn(s);
    else if (pid == pmtPid_ && s[0] == 0x02) pmtIn(s);
}

void TsReader::patIn(const std::vector<uint8_t>& s) {
    // Program entries are 4 bytes each, from offset 8 up to the CRC. Only the first entry with a
    // nonzero program number is used, and the loop returns after it.
    const size_t end = s.size() - 4;
    for (size_t pos = 8; pos + 4 <= end; pos += 4) {
        const uint16_t program = static_cast<uint16_t>(s[pos] << 8 | s[pos + 1]);
        const uint16_t pid = static_cast<uint16_t>((s[pos + 2] & 0x1F) << 8 | s[pos + 3]);
        if (program == 0) continue;  // the network PID
        // An entry pointing the PMT at the PAT or null PID leaves all program state unchanged.
        if (pid == kPatPid || pid == kNullPid) return;
        // A new PMT PID or program number forgets the old program entirely, so hasProgram is false
        // until a PMT arrives on the new PID.
        if (pid != pmtPid_ || program != programNumber_) {
            pmtPid_ = pid;
            programNumber_ = program;
            pmtSection_.clear();
            streams_.clear();
            pcrPid_ = kNullPid;
            pmtBuf_ = SectionBuffer();
        }
        // The first program is ours; the PAT we write names it alone.
        std::vector<uint8_t> pat = {0x00, 0xB0, 13, s[3], s[4], s[5], 0x00, 0x00,
                                    static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
                                    static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)};
        // The rebuilt section has section_length 13: 5 header bytes after the length, one 4-byte
        // entry and 4 CRC bytes, 16 bytes in all. Bytes 3 to 5 are copied from the incoming PAT.
        const uint32_t crc = crc32Mpeg(pat.data(), pat.size());
        for (int shift = 24; shift >= 0; shift -= 8) pat.push_back(static_cast<uint8_t>(crc >> shift));
        // revision_ moves only when the bytes differ, so a repeated PAT changes nothing.
        if (pat != patSection_) {
            patSection_ = std::move(pat);
            ++revision_;
        }
        return;
    }
}

void TsReader::pmtIn(const std::vector<uint8_t>& s) {
    const uint16_t program = static_cast<uint16_t>(s[3] << 8 | s[4]);
    // An identical repeat of the stored PMT is ignored, leaving revision_ and streams_ as they
    // are.
    if (program != programNumber_ || s == pmtSection_) return;
    const size_t end = s.size() - 4;
    const uint16_t pcr = static_cast<uint16_t>((s[8] & 0x1F) << 8 | s[9]);
    // Stream entries start after the 12 fixed bytes and the program_info descriptors. A
    // program_info_length beyond the section keeps the loop from running, and the pos != end check
    // then rejects the section.
    size_t pos = 12 + ((s[10] & 0x0F) << 8 | s[11]);
    std::vector<Stream> streams;
    while (pos + 5 <= end) {
        Stream st;
        st.type = s[pos];
        st.pid = static_cast<uint16_t>((s[pos + 1] & 0x1F) << 8 | s[pos + 2]);
        const size_t infoLength = (s[pos + 3] & 0x0F) << 8 | s[pos + 4];
        if (pos + 5 + infoLength > end) return;  // a PMT that overruns itself is not used
        st.kind = kindOfStreamType(st.type);
        if (st.type == 0x06 && privateAudio(&s[pos + 5], infoLength)) st.kind = StreamKind::kAudio;
        pos += 5 + infoLength;
        // Streams on the PAT, PMT or null PID are dropped, as are repeats of a PID already taken,
        // so the first entry for a PID wins.
        const bool clash = st.pid == kPatPid || st.pid == pmtPid_ || st.pid == kNullPid ||
                           std::any_of(streams.begin(), streams.end(),
                                       [&](const Stream& o) { return o.pid == st.pid; });
        if (!clash) streams.push_back(st);
    }
    // The entries must end exactly at the CRC; any leftover bytes reject the whole PMT and keep
    // the previous one.
    if (pos != end) return;
    streams_ = std::move(streams);
    pcrPid_ = pcr;
    pmtSection_ = s;
    ++revision_;
}

// Each packet carries payload only, with the low 4 bits of *counter as continuity counter,
// advanced mod 16 per packet. The first packet sets unit start and a zero pointer field, leaving
// 183 section bytes, and later ones carry 184. Example: a 200-byte section gives two packets
// holding 183 and 17 bytes, the rest filled with 0xFF. An empty section still yields one packet.
std::vector<uint8_t> packetizeSection(uint16_t pid, const std::vector<uint8_t>& section,
                                      uint8_t* counter) {
    std::vector<uint8_t> out;
    size_t offset = 0;
    bool first = true;
    while (first || offset < section.size()) {
        uint8_t p[kPacketSize];
        std::memset(p, 0xFF, sizeof p);
        p[0] = kSyncByte;
        p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
        p[2] = static_cast<uint8_t>(pid);
        p[3] = static_cast<uint8_t>(0x10 | (*counter & 0x0F));
        *counter = static_cast<uint8_t>((*counter + 1) & 0x0F);
        size_t at = 4;
        if (first) p[at++] = 0;  // pointer_field: the section starts right here
        const size_t n = std::min(kPacketSize - at, section.size() - offset);
        if (n) std::memcpy(p + at, section.data() + offset, n);
        offset += n;
        first = false;
        out.insert(out.end(), p, p + kPacketSize);
    }
    return out;
}

}  // namespace slicemill
