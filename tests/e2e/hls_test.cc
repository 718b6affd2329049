// HLS end to end: the real server, our ffmpeg front, segweaver and slicemill,
// with Debian's ffmpeg and ffprobe as the HLS client over HTTP.
#include <thread>

#include "stream_fixture.h"

namespace {

using namespace streamtest;
using Hls = StreamServer;

TEST_F(Hls, ClientProfileStreamsDecodeWholeCopiedAndReencoded) {
    std::string clip = id("clip.mp4");
    HttpReply list = server_->get("/j.m3u8?f=" + clip + "&b=0&a=0");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("#EXTM3U"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("j.ts?f=" + clip + "&b=0&a=0&c=1"), std::string::npos) << list.body;
    for (const char* q : {"&b=0&a=0", "&b=3&a=2"}) {
        SCOPED_TRACE(q);
        std::string playlist = url("/j.m3u8?f=" + clip + q);
        EXPECT_EQ(decodeErrors(playlist), "");
        EXPECT_NEAR(durationOf(playlist), 5.0, 0.6);
    }
    // The item door reaches the same command.
    HttpReply door = server_->get("/" + clip + ".mp4?j=j.m3u8&b=0&a=0");
    EXPECT_EQ(door.body, list.body);
}

// A player takes in a sound packet once the next one starts: with several
// frames in each, its first sound (and so its first picture) waits for a
// third of a second of sound from an encoder that reads at twice real time.
// The encode's cache record (written beside the encode, not before it) holds
// the copy's or the conversion's time to live.
TEST_F(Hls, ClientProfileSegmentsCarryOneSoundFramePerPacketAndAreCacheRecorded) {
    std::string clip = id("clip.mp4");
    struct Case {
        const char* query;
        const char* tag;
        const char* ttl;
    } cases[] = {{"&b=0&a=0", "0", "3600"}, {"&b=3&a=2", "32", "86400"}};
    for (const Case& k : cases) {
        std::string q = k.query;
        SCOPED_TRACE(q);
        HttpReply reply = server_->get("/j.ts?f=" + clip + q + "&c=1&t=pes");
        ASSERT_EQ(reply.status, 200);
        std::string segment = server_->workDir() + "/pes.ts";
        writeFile(segment, reply.body);
        auto ask = [&](const char* entries) {
            return client({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0",
                           "-show_entries", entries, "-of", "csv=p=0", segment})
                .output;
        };
        int pid = std::stoi(ask("stream=id"), nullptr, 16);
        int frames = std::atoi(ask("stream=nb_read_packets").c_str());
        // Packets of the sound stream that start a PES.
        int starts = 0;
        for (size_t at = 0; at + 188 <= reply.body.size(); at += 188) {
            const auto* p = reinterpret_cast<const unsigned char*>(reply.body.data() + at);
            ASSERT_EQ(p[0], 0x47) << "at byte " << at;
            if ((p[1] & 0x40) && (((p[1] & 0x1f) << 8) | p[2]) == pid) ++starts;
        }
        EXPECT_GT(frames, 150);  // 5 s of 1024-sample frames at 44.1 kHz
        EXPECT_EQ(starts, frames);
        std::string key = hexOf(rowOf(lib_, "clip.mp4")) + "-" + k.tag;
        EXPECT_EQ(dbRows(lib_ + "/.tdb/ls", "select t from tc where i='" + key + "';"),
                  std::vector<std::string>{k.ttl});
    }
    EXPECT_EQ(json(server_->get("/dts?t=pes"))["s"].asInt(), 0);
}

TEST_F(Hls, ServerRatesGroupHasThreeVariantsAndIsCached) {
    std::string film = id("Film.mkv");
    HttpReply group = server_->get("/m3u8g?f=" + film);
    ASSERT_EQ(group.status, 200);
    for (const char* v : {"b=300k.m3u8", "b=500k.m3u8", "b=1500k.m3u8"})
        EXPECT_NE(group.body.find("m3u8?f=" + film + "&" + v), std::string::npos) << group.body;
    EXPECT_EQ(server_->get("/m3u8g?f=" + film).body, group.body);
    HttpReply variant = server_->get("/m3u8?f=" + film + "&b=300k.m3u8");
    EXPECT_NE(variant.body.find("ts?f=" + film + "&b=300k-1.ts"), std::string::npos) << variant.body;
    // The first segment decodes.
    std::string errors = decodeErrors(url("/ts?f=" + film + "&b=300k-1.ts&t=one"));
    EXPECT_EQ(errors, "");
    struct Bad {
        std::string target;
        int status;
    } bads[] = {
        {"/m3u8?f=" + film + "&b=../../ls", -8},
        {"/ts?f=" + film + "&b=300k-1.ts.p", -8},
        {"/ts?f=" + film, -20},
        {"/m3u8g", -20},
        {"/j.m3u8?f=zz", -36},
        {"/j.m3u8?f=.f77x1", -6},
        {"/j.m3u8?f=.f" + std::to_string(vol_) + "x7777", -8},
        {"/dts", -20},
    };
    for (const Bad& b : bads) EXPECT_EQ(json(server_->get(b.target))["s"].asInt(), b.status) << b.target;
    EXPECT_EQ(json(server_->get("/dts?t=one"))["s"].asInt(), 0);
}

TEST_F(Hls, AudioPlaylistAtTheLowestRateAndAtOneTwentyEight) {
    std::string song = id("02 Afterglow.flac");
    HttpReply low = server_->get("/ja.m3u8?f=" + song + "&b=32");
    EXPECT_NE(low.body.find("ja.ts?f=" + song + "&b=56&c=1"), std::string::npos) << low.body;
    for (const char* rate : {"32", "128"}) {
        SCOPED_TRACE(rate);
        std::string playlist = url("/ja.m3u8?f=" + song + "&b=" + rate);
        EXPECT_EQ(decodeErrors(playlist), "");
        EXPECT_NEAR(durationOf(playlist), 3.0, 0.6);
    }
}

TEST_F(Hls, ASeekStartsANewEncodeWhereTheClientLands) {
    std::string film = id("Film.mkv");
    // Chunk 1 then chunk 40 of one track: the second replaces the encoder.
    HttpReply first = server_->get("/j.ts?f=" + film + "&b=3&a=2&c=1&t=tv");
    EXPECT_EQ(first.status, 200);
    HttpReply later = server_->get("/j.ts?f=" + film + "&b=3&a=2&c=40&t=tv");
    EXPECT_EQ(later.status, 200);
    std::string segment = server_->workDir() + "/seg40.ts";
    writeFile(segment, later.body);
    auto r = client({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-select_streams", "v:0",
                     "-read_intervals", "%+#1", "-of", "csv=p=0", segment});
    double start = std::atof(r.output.c_str());
    // Chunk 40 of 5-second chunks starts at 195 s.
    EXPECT_NEAR(start, 195.0, 5.0) << r.output;
    EXPECT_NE(server_->log().find("dbgents,stop," + film + ",32,tv"), std::string::npos) << server_->log();
    // The second encode still runs; the server's end takes it along.
    EXPECT_EQ(server_->shutdown(), 1);
    server_.reset();
    EXPECT_EQ(processesMentioning(lib_), 0);
    int markers = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib_ + "/.tdb")) markers += e.path().extension() == ".p";
    EXPECT_EQ(markers, 0);
}

TEST_F(Hls, APlaylistThatNamesTheFirstChunkStartsItsEncodeForTheSegmentRequest) {
    std::string film = id("Film.mkv");
    auto segmentWritten = [&] {
        for (const auto& e : fs::recursive_directory_iterator(lib_ + "/.tdb")) {
            std::string name = e.path().filename().string();
            if (name.size() > 8 && (name.ends_with("-32-1.ts") || name.ends_with("-32-1.ts.p"))) return true;
        }
        return false;
    };
    HttpReply plain = server_->get("/j.m3u8?f=" + film + "&b=3&a=2");
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(processesMentioning(lib_), 0);
    EXPECT_FALSE(segmentWritten());
    // The same playlist, and the encode of chunk 1 for track "tv" starts.
    HttpReply ahead = server_->get("/j.m3u8?f=" + film + "&b=3&a=2&c=1&t=tv");
    EXPECT_EQ(ahead.body, plain.body);
    bool started = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !started && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        started = segmentWritten();
    ASSERT_TRUE(started);
    // The player's request for that chunk is served by the running encode.
    std::string segment = server_->workDir() + "/seg1.ts";
    HttpReply first = server_->get("/j.ts?f=" + film + "&b=3&a=2&c=1&t=tv");
    ASSERT_EQ(first.status, 200);
    writeFile(segment, first.body);
    EXPECT_EQ(decodeErrors(segment), "");
    EXPECT_EQ(server_->log().find("dbgents,stop," + film + ",32,tv"), std::string::npos) << server_->log();
    EXPECT_EQ(json(server_->get("/dts?t=tv"))["s"].asInt(), 0);
}

TEST_F(Hls, TwoTaglessClientsOfDifferentItemsBothFinish) {
    std::string film = id("Film.mkv"), clip = id("clip.mp4");
    std::string a, b;
    std::thread one([&] { a = decodeErrors(url("/j.m3u8?f=" + clip + "&b=3&a=2")); });
    std::thread two([&] { b = decodeErrors(url("/j.ts?f=" + film + "&b=3&a=2&c=2")); });
    one.join();
    two.join();
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
}

}  // namespace
