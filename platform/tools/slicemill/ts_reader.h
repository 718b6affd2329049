// Reading an MPEG transport stream as it arrives: 188-byte packets found in
// bytes of any chunking, the program's tables (PAT, PMT) checked by CRC, and
// the start of each PES packet with its time stamps and whether it opens a
// video key frame. Every length in the stream is checked against what is
// there before it is used: the bytes come from an encoder we do not control.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace slicemill {

inline constexpr size_t kPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr uint16_t kPatPid = 0x0000;
inline constexpr uint16_t kNullPid = 0x1FFF;

enum class StreamKind { kVideo, kAudio, kOther };

struct Stream {
    uint16_t pid = 0;
    uint8_t type = 0;  // stream_type of the PMT
    StreamKind kind = StreamKind::kOther;
};

enum class PacketKind {
    kPat,
    kPmt,
    kElementary,  // a stream of the program's PMT
    kPcr,         // the program's clock PID when it carries no stream
    kOther,       // anything else: tables we do not pass on, other programs, null packets
};

struct Packet {
    const uint8_t* bytes = nullptr;  // the whole packet, kPacketSize bytes
    uint16_t pid = 0;
    PacketKind kind = PacketKind::kOther;
    bool unitStart = false;     // payload_unit_start_indicator
    bool randomAccess = false;  // random_access_indicator of the adaptation field
    // Elementary packets only:
    const Stream* stream = nullptr;
    bool pesStart = false;  // unitStart with a well-formed PES header
    bool hasPts = false;
    bool hasDts = false;
    int64_t pts = 0;  // 33-bit, 90 kHz
    int64_t dts = 0;
    bool keyFrame = false;  // a video PES that opens a frame a decoder can start from
};

// The MPEG-2 CRC-32 of PSI sections (polynomial 0x04C11DB7, no reflection).
uint32_t crc32Mpeg(const uint8_t* data, size_t size);

// Video, audio or other, by PMT stream_type.
StreamKind kindOfStreamType(uint8_t type);

class TsReader {
public:
    using Handler = std::function<void(const Packet&)>;
    explicit TsReader(Handler handler) : handler_(std::move(handler)) {}

    // Takes the next bytes of the stream; calls the handler once per packet
    // found, in stream order. Bytes between packets (lost sync) are skipped:
    // sync is taken again only where two packets in a row begin with 0x47.
    void feed(const uint8_t* data, size_t size);

    // The program as last described by a valid PMT (none until then).
    bool hasProgram() const { return !pmtSection_.empty(); }
    uint16_t pmtPid() const { return pmtPid_; }
    uint16_t pcrPid() const { return pcrPid_; }
    const std::vector<Stream>& streams() const { return streams_; }
    // A PAT naming this program alone, and the program's last valid PMT,
    // CRC included, for writing anew at the head of each segment.
    const std::vector<uint8_t>& patSection() const { return patSection_; }
    const std::vector<uint8_t>& pmtSection() const { return pmtSection_; }
    // Grows whenever either of the two sections changes.
    uint32_t programRevision() const { return revision_; }

    // Bytes skipped while out of sync, packets seen (for reports and tests).
    uint64_t skippedBytes() const { return skipped_; }
    uint64_t packets() const { return packets_; }

private:
    struct SectionBuffer {
        std::vector<uint8_t> bytes;
        bool open = false;
    };

    void packet(const uint8_t* p);
    void psiPayload(uint16_t pid, bool unitStart, const uint8_t* data, size_t size);
    void sectionBytes(uint16_t pid, SectionBuffer& buf, const uint8_t* data, size_t size);
    void section(uint16_t pid, const std::vector<uint8_t>& s);
    void patIn(const std::vector<uint8_t>& s);
    void pmtIn(const std::vector<uint8_t>& s);
    void pesHeader(Packet& pkt, const uint8_t* data, size_t size);

    Handler handler_;
    std::vector<uint8_t> pending_;  // bytes not yet making a whole packet
    bool inSync_ = true;
    uint64_t skipped_ = 0;
    uint64_t packets_ = 0;

    uint16_t pmtPid_ = 0xFFFF;  // none yet
    uint16_t programNumber_ = 0;
    uint16_t pcrPid_ = kNullPid;
    std::vector<Stream> streams_;
    std::vector<uint8_t> patSection_;
    std::vector<uint8_t> pmtSection_;
    uint32_t revision_ = 0;
    SectionBuffer patBuf_;
    SectionBuffer pmtBuf_;
};

// Builds the transport packets that carry one PSI section on `pid`, starting
// at continuity counter *counter (advanced past them), padded with 0xFF.
std::vector<uint8_t> packetizeSection(uint16_t pid, const std::vector<uint8_t>& section,
                                      uint8_t* counter);

}  // namespace slicemill
