// h264Stream over a stdio file, as the server calls it: the file positioned
// at the data to send, the header and lengths in the record, or nothing
// changed when the file cannot be cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "nalcut.h"
#include "synthetic_mp4.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The file is flushed so that later reads and fileSize see the bytes; its position is left at the
// end, so callers seek before using it.
File fileWith(const synth::Bytes& bytes) {
    File f(std::tmpfile());
    EXPECT_TRUE(f);
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
    }
    std::fflush(f.get());
    return f;
}

// The tests depend on this shape: a start of 1.5 falls back to the key frame at sample 26 (time
// 1.0), which leaves 25 of the 50 samples in each track.
synth::FileSpec movie(bool indexFirst) {
    synth::TrackSpec v;
    v.stts = {{50, 40}};
    v.stss = std::vector<std::uint32_t>{1, 26};
    v.stsc = {{1, 5, 1}};
    v.sizes.assign(50, 100);
    synth::TrackSpec a = v;
    a.handler = "soun";
    a.stss.reset();
    synth::FileSpec f;
    f.tracks = {v, a};
    f.indexFirst = indexFirst;
    return f;
}

// Both layouts are covered, because the index may come before or after the data and the reply must
// drop it either way.
TEST(H264Stream, PositionsTheFileAtExactlyTheDataToSend) {
    for (bool indexFirst : {true, false}) {
        SCOPED_TRACE(indexFirst ? "index first" : "index last");
        const synth::Bytes in = synth::build(movie(indexFirst));
        File f = fileWith(in);
        std::fseek(f.get(), 0, SEEK_SET);
        std::uint64_t total = 0;
        H264StreamIo io;
        io.file = f.get();
        io.start = 1.5;
        io.total = &total;
        // io.error is printed so a failed cut shows its reason in the test output.
        ASSERT_EQ(h264Stream(&io), 1) << io.error;
        EXPECT_EQ(total, io.header.size() + io.dataLength);
        EXPECT_DOUBLE_EQ(io.keyFrameTime, 1.0);
        // What a sender does: the header, then dataLength bytes from here.
        synth::Bytes reply = io.header;
        // Reading dataLength bytes from the current position, with no seek, proves that h264Stream
        // left the file exactly at the first byte to send.
        reply.resize(total);
        ASSERT_EQ(std::fread(reply.data() + io.header.size(), 1, io.dataLength, f.get()), io.dataLength);
        const synth::FileView out = synth::view(reply);
        ASSERT_EQ(out.tracks.size(), 2u);
        EXPECT_EQ(out.tracks[0].samples.size(), 25u);
        EXPECT_EQ(out.tracks[1].samples.size(), 25u);
        // The old file's index is not part of the reply.
        EXPECT_EQ(out.topLevel, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
        // The reply is smaller than the input because the samples before the key frame and the old
        // index are left out.
        EXPECT_LT(total, in.size());
    }
}

TEST(H264Stream, LeavesTheFileWhereItWasWhenItCannotCut) {
    struct Case {
        const char* name;
        synth::Bytes bytes;
        double start;
    };
    const Case cases[] = {
        {"not an MP4", synth::Bytes(100, 'x'), 1.0},
        {"start past the end", synth::build(movie(true)), 2.0},
        {"empty file", {}, 1.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        File f = fileWith(tc.bytes);
        // The file is put mid-way on purpose, so the test can tell that a failed cut restored the
        // position.
        std::fseek(f.get(), long(tc.bytes.size() / 2), SEEK_SET);
        // 12345 is a sentinel: a failed cut must not write through io.total.
        std::uint64_t total = 12345;
        H264StreamIo io;
        io.file = f.get();
        io.start = tc.start;
        io.total = &total;
        EXPECT_EQ(h264Stream(&io), 0);
        EXPECT_FALSE(io.error.empty());
        EXPECT_EQ(std::ftell(f.get()), long(tc.bytes.size() / 2));
        EXPECT_EQ(total, 12345u);
        EXPECT_TRUE(io.header.empty());
        EXPECT_EQ(fileSize(f.get()), std::int64_t(tc.bytes.size()));
        // Checked again after fileSize, which must not move the file position either.
        EXPECT_EQ(std::ftell(f.get()), long(tc.bytes.size() / 2));
    }
    // A record with no file set and a null record both fail with 0 rather than crashing.
    H264StreamIo none;
    EXPECT_EQ(h264Stream(&none), 0);
    EXPECT_EQ(h264Stream(nullptr), 0);
}

}  // namespace
