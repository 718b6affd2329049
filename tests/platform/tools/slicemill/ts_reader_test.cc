// The transport stream reader on its own: the packets it finds do not depend
// on how the bytes arrive, and the tables it writes anew read back the same.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "test_media.h"
#include "ts_reader.h"

namespace {

using namespace slicemill;
using testmedia::Scratch;

using Seen = std::tuple<uint16_t, bool, bool, int64_t, bool>;  // pid, PES start, PTS?, PTS, key

std::vector<Seen> readInPieces(const std::string& bytes, size_t piece) {
    std::vector<Seen> seen;
    TsReader reader([&](const Packet& p) {
        seen.emplace_back(p.pid, p.pesStart, p.hasPts, p.pts, p.keyFrame);
    });
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size(); at += piece)
        reader.feed(data + at, std::min(piece, bytes.size() - at));
    return seen;
}

TEST(TsReader, SamePacketsHoweverTheBytesArrive) {
    Scratch dir("ts_reader_pieces");
    ASSERT_TRUE(testmedia::makeMp4(dir.path("a.mp4"), "64x48", 2));
    ASSERT_TRUE(testmedia::make({"-i", dir.path("a.mp4"), "-c", "copy", "-f", "mpegts", dir.path("a.ts")}));
    std::ifstream f(dir.path("a.ts"), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string ts = s.str();
    // Noise before the stream and between two of its packets: sync is lost
    // and found again.
    std::mt19937 rng(7);
    std::string noise(500, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    ts = noise + ts.substr(0, 188 * 40) + noise + ts.substr(188 * 40);

    const auto whole = readInPieces(ts, ts.size());
    size_t pes = 0, keys = 0;
    for (const auto& w : whole) {
        pes += std::get<1>(w);
        keys += std::get<4>(w);
    }
    EXPECT_GT(pes, 50u);
    EXPECT_EQ(keys, 2u);  // one a second in the test pattern
    for (size_t piece : {1, 7, 187, 188, 189, 4096}) EXPECT_EQ(readInPieces(ts, piece), whole) << piece;
}

TEST(TsReader, TablesWrittenAnewReadBack) {
    // A PMT long enough to take two packets: one video stream and many
    // audio streams with descriptors.
    std::vector<uint8_t> pmt = {0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00};
    pmt.insert(pmt.end(), {0x1B, 0xE1, 0x00, 0xF0, 0x00});
    for (uint16_t pid = 0x101; pid < 0x101 + 30; ++pid)
        pmt.insert(pmt.end(), {0x0F, static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid),
                               0xF0, 0x06, 0x0A, 0x04, 'e', 'n', 'g', 0x00});
    const size_t length = pmt.size() - 3 + 4;
    pmt[1] = static_cast<uint8_t>(0xB0 | length >> 8);
    pmt[2] = static_cast<uint8_t>(length);
    uint32_t crc = crc32Mpeg(pmt.data(), pmt.size());
    for (int shift = 24; shift >= 0; shift -= 8) pmt.push_back(static_cast<uint8_t>(crc >> shift));
    std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
    crc = crc32Mpeg(pat.data(), pat.size());
    for (int shift = 24; shift >= 0; shift -= 8) pat.push_back(static_cast<uint8_t>(crc >> shift));

    uint8_t patCounter = 0, pmtCounter = 0;
    std::vector<uint8_t> stream = packetizeSection(0, pat, &patCounter);
    const std::vector<uint8_t> pmtPackets = packetizeSection(0x1000, pmt, &pmtCounter);
    ASSERT_EQ(pmtPackets.size(), 2 * kPacketSize);
    stream.insert(stream.end(), pmtPackets.begin(), pmtPackets.end());
    TsReader reader([](const Packet&) {});
    reader.feed(stream.data(), stream.size());
    ASSERT_TRUE(reader.hasProgram());
    EXPECT_EQ(reader.pmtPid(), 0x1000);
    EXPECT_EQ(reader.pmtSection(), pmt);
    ASSERT_EQ(reader.streams().size(), 31u);
    EXPECT_EQ(reader.streams()[0].kind, StreamKind::kVideo);
    EXPECT_EQ(reader.streams()[30].kind, StreamKind::kAudio);

    // One bit off in the PMT: its CRC fails and no program is taken.
    stream[kPacketSize + 20] ^= 0x01;
    TsReader broken([](const Packet&) {});
    broken.feed(stream.data(), stream.size());
    EXPECT_FALSE(broken.hasProgram());
}

}  // namespace
