// Runs the built metapick on audio files that ffmpeg makes for each test.

#include "child_process.h"
#include "percent.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using metapick_test::askOneByOne;
using metapick_test::Child;
using metapick_test::ChildOptions;
using metapick_test::CoprocessRun;
using metapick_test::RunResult;
using metapick_test::runProgram;

namespace {

// BRENLA_BIN_DIR must expand to a string literal, since it is joined to "/metapick" by literal
// concatenation.
const std::string kMetapick = BRENLA_BIN_DIR "/metapick";
const std::string kFfmpeg = "/usr/bin/ffmpeg";
// What cover mode prints when it writes no picture; other messages, such as an unsupported format,
// come before it.
const std::string kNoCover = "No cover art extracted\n\n";

// A missing file reads as an empty string, which lets tests compare outputs that were never
// written.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted, so comparisons do not depend on the order the file system lists entries in.
std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An embedded picture: the picture file and ffmpeg's name for its ID3v2 type.
struct Picture {
    fs::path file;
    // Stored as each picture stream's comment, which ffmpeg turns into the ID3v2 picture type.
    std::string type = "Cover (front)";
};

// What ffmpeg should make: silent mono audio, tags and attached pictures.
struct Audio {
    std::string name;
    int seconds = 1;
    std::vector<std::pair<std::string, std::string>> tags = {};
    std::vector<Picture> pictures = {};
};

class MetapickTest : public ::testing::Test {
protected:
    // One folder per process and test name keeps tests run side by side apart; anything left from
    // an earlier run is removed first.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(BRENLA_TEST_TMP) /
               ("metapick-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // A failed test keeps its folder for inspection.
        if (!HasFailure()) fs::remove_all(dir_);
    }

    void ffmpeg(std::vector<std::string> args) {
        // -y overwrites outputs, -nostdin stops ffmpeg reading input, and only errors are logged;
        // with keepStderr those errors land in r.out for the failure message.
        args.insert(args.begin(), {kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
        ChildOptions options;
        options.keepStderr = true;
        RunResult r = runProgram(args, options);
        ASSERT_EQ(r.code, 0) << r.out;
    }

    // A small picture of one colour; the colour makes each file's bytes distinct.
    fs::path image(const std::string& name, const std::string& colour, const std::string& size = "16x16") {
        fs::path path = dir_ / name;
        // One frame of the lavfi colour source, encoded according to the extension of `name`.
        ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + size, "-frames:v", "1", path.string()});
        return path;
    }

    // Input 0 is silent audio and inputs 1..n are the pictures, each mapped as its own stream: two
    // pictures give "-map 0:a -map 1 -map 2" and comments on streams v:0 and v:1.
    fs::path audio(const Audio& a) {
        fs::path path = dir_ / a.name;
        std::string ext = path.extension().string();
        std::vector<std::string> args = {"-f", "lavfi", "-t", std::to_string(a.seconds), "-i", "anullsrc=r=8000:cl=mono"};
        for (const Picture& p : a.pictures) args.insert(args.end(), {"-i", p.file.string()});
        args.insert(args.end(), {"-map", "0:a"});
        for (size_t i = 0; i < a.pictures.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1)});
        // Each known extension gets its codec; any other extension leaves the choice to ffmpeg.
        if (ext == ".mp3") args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "8k"});
        else if (ext == ".m4a") args.insert(args.end(), {"-c:a", "aac", "-b:a", "16k"});
        else if (ext == ".flac") args.insert(args.end(), {"-c:a", "flac"});
        else if (ext == ".ogg") args.insert(args.end(), {"-c:a", "libvorbis"});
        // Pictures are copied, not re-encoded, so an extracted cover can be compared byte for byte
        // with the image file.
        if (!a.pictures.empty()) args.insert(args.end(), {"-c:v", "copy", "-disposition:v", "attached_pic"});
        for (size_t i = 0; i < a.pictures.size(); ++i)
            args.insert(args.end(), {"-metadata:s:v:" + std::to_string(i), "comment=" + a.pictures[i].type});
        for (const auto& [key, value] : a.tags) args.insert(args.end(), {"-metadata", key + "=" + value});
        // No tag at all unless asked for (ffmpeg would add its encoder name).
        if (a.tags.empty() && a.pictures.empty()) args.insert(args.end(), {"-map_metadata", "-1", "-id3v2_version", "0"});
        else args.insert(args.end(), {"-fflags", "+bitexact"});
        args.push_back(path.string());
        ffmpeg(args);
        return path;
    }

    // The server hands every path to its tools percent-encoded.
    RunResult metapick(std::vector<std::string> args, ChildOptions options = {}) {
        // kMetapick becomes argv[0] and also the path execv runs.
        args.insert(args.begin(), kMetapick);
        return runProgram(args, options);
    }
    // Mode "0" prints tags; mode "1" writes covers under `base`, and an empty `count` leaves the
    // argument out so metapick's default applies.
    RunResult tags(const fs::path& file) { return metapick({"0", vx::percentEncode(file.string())}); }
    RunResult covers(const fs::path& file, const fs::path& base, const std::string& count = "") {
        std::vector<std::string> args = {"1", vx::percentEncode(file.string()), vx::percentEncode(base.string())};
        if (!count.empty()) args.push_back(count);
        return metapick(args);
    }

    fs::path dir_;
};

// Lower-case and mixed-case values show how metapick changes case: the expected lines print "the
// beatles" as "The Beatles" and leave the album as given.
const std::vector<std::pair<std::string, std::string>> kFullTags = {
    {"title", "Come Together"},  {"artist", "the beatles"}, {"album_artist", "lord OF the rings"},
    {"album", "abbey road"},     {"date", "1969"},          {"comment", "remaster"},
    {"track", "1/17"},           {"genre", "Rock"},         {"disc", "2/3"},
    {"compilation", "1"},
};

// -v answers "1" with exit 0 whatever follows it.
TEST_F(MetapickTest, VersionIgnoresEverythingAfterIt) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"},
                                                 std::vector<std::string>{"-v", "0", "missing.mp3", "x", "3"}}) {
        RunResult r = metapick(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "1\n");
    }
}

// Every argument list here lacks an argument the mode needs, and each gets the same usage line.
TEST_F(MetapickTest, TooFewArgumentsPrintUsageAndExitOne) {
    const std::string usage = "Usage: metapick <type> <input_file> <output_file> <max_count_cover>\n";
    // Cover mode needs the output base as well.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"0"}, {"1"}, {"1", "song.mp3"}}) {
        RunResult r = metapick(args);
        EXPECT_EQ(r.code, 1) << args.size();
        EXPECT_EQ(r.out, usage);
    }
}

TEST_F(MetapickTest, Mp3PrintsEveryLineInOrder) {
    fs::path front = image("front.jpg", "red");
    // Blanks, '+', '%' and non-ASCII letters must survive the percent-encoded path.
    fs::path file = audio({"Rock + Roll 100% \xC3\xA9t\xC3\xA9.mp3", 187, kFullTags, {{front}}});
    // 187 seconds is 3 min 7 s, hence "length: 3:07", and -b:a 8k gives "bitrate: 8".
    RunResult r = tags(file);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "title: Come Together\n"
              "artist: The Beatles\n"
              "album artist: Lord oF the Rings\n"
              "album: abbey road\n"
              "year: 1969\n"
              "comment: \n"  // ffmpeg keeps an MP3 comment in a TXXX frame, not in COMM
              "track: 1\n"
              "genre: Rock\n"
              "disc: 2\n"
              "totaldisc: 3\n"
              "compilation: 1\n"
              "bitrate: 8\n"
              "sample rate: 8000\n"
              "channels: 1\n"
              "length: 3:07\n"
              "alac: 0\n"
              "cover: yes\n");
}

// Only the tag lines are compared whole; the stream lines after them depend on the codec, so just
// the length and alac lines are looked for.
TEST_F(MetapickTest, OtherContainersGiveTheSameTagLines) {
    fs::path front = image("front.png", "green");
    const std::string tagLines =
        "title: Come Together\n"
        "artist: The Beatles\n"
        "album artist: Lord oF the Rings\n"
        "album: abbey road\n"
        "year: 1969\n"
        "comment: remaster\n"
        "track: 1\n"
        "genre: Rock\n"
        "disc: 2\n"
        "totaldisc: 3\n"
        "compilation: 1\n";
    struct Case {
        const char* name;
        bool picture;
    };
    // The Ogg case carries no picture and expects "cover: no".
    for (Case c : {Case{"song.m4a", true}, Case{"song.flac", true}, Case{"song.ogg", false}}) {
        Audio a{c.name, 2, kFullTags, {}};
        if (c.picture) a.pictures.push_back({front});
        RunResult r = tags(audio(a));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.substr(0, tagLines.size()), tagLines) << c.name;
        EXPECT_NE(r.out.find("length: 0:02\nalac: 0\n"), std::string::npos) << c.name << r.out;
        EXPECT_TRUE(r.out.ends_with(c.picture ? "cover: yes\n" : "cover: no\n")) << c.name;
    }
}

TEST_F(MetapickTest, AppleLosslessIsMarked) {
    fs::path file = dir_ / "lossless.m4a";
    // Made directly rather than with audio(), which would pick AAC for .m4a.
    ffmpeg({"-f", "lavfi", "-t", "1", "-i", "anullsrc=r=8000:cl=mono", "-c:a", "alac", "-metadata", "title=x",
            file.string()});
    RunResult r = tags(file);
    EXPECT_NE(r.out.find("\nalac: 1\n"), std::string::npos) << r.out;
}

TEST_F(MetapickTest, LengthIsMinutesAndTwoDigitSeconds) {
    EXPECT_NE(tags(audio({"short.mp3", 187})).out.find("\nlength: 3:07\n"), std::string::npos);
    // An hour-long file keeps counting minutes: 3725 s is 62:05.
    EXPECT_NE(tags(audio({"long.mp3", 3725})).out.find("\nlength: 62:05\n"), std::string::npos);
}

// A one-second file with no tags: the numeric fields print 0 and the text fields print empty.
TEST_F(MetapickTest, UntaggedFileGivesEmptyValues) {
    RunResult r = tags(audio({"bare.mp3", 1}));
    EXPECT_EQ(r.code, 0);
    // The bit rate of so short a file is an estimate; every other line is exact.
    EXPECT_TRUE(r.out.starts_with("title: \nartist: \nalbum artist: \nalbum: \nyear: 0\ncomment: \ntrack: 0\n"
                                  "genre: \ndisc: 0\ntotaldisc: 0\ncompilation: 0\nbitrate: "))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nsample rate: 8000\nchannels: 1\nlength: 0:01\nalac: 0\ncover: no\n")) << r.out;
}

// Tag mode prints nothing for missing or garbage input, while cover mode still prints kNoCover;
// all of these exit 0.
TEST_F(MetapickTest, UnreadableFilesPrintNothingAndExitZero) {
    writeFile(dir_ / "broken.flac", std::string(300, 'x'));
    writeFile(dir_ / "broken.m4a", std::string(300, 'x'));
    for (const char* name : {"missing.mp3", "broken.flac", "broken.m4a"}) {
        RunResult r = tags(dir_ / name);
        EXPECT_EQ(r.code, 0) << name;
        EXPECT_EQ(r.out, "") << name;
    }
    for (const char* name : {"missing.mp3", "missing.m4a"}) {
        RunResult r = covers(dir_ / name, dir_ / "c1");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kNoCover);
    }
}

TEST_F(MetapickTest, TagTextCannotForgeFurtherLines) {
    // The comment holds a bare LF and a CRLF: the expected line has one blank for the first and
    // two for the second, so no line starts with "title: forged".
    fs::path file = audio({"forged.flac", 1, {{"title", "real"}, {"comment", "one\ntitle: forged\r\nthree"}}});
    RunResult r = tags(file);
    EXPECT_NE(r.out.find("\ncomment: one title: forged  three\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\ntitle: forged"), std::string::npos);
}

TEST_F(MetapickTest, Id3FramesWrittenByOtherTaggers) {
    // iTunes-style TCMP frame and an album artist with dots and hyphens.
    fs::path file = audio({"itunes.mp3", 1});
    {
        // The inner block destroys the TagLib file after save, so the file is closed before
        // metapick reads it.
        TagLib::MPEG::File mp3(file.c_str());
        TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag(true);
        for (auto [id, text] : {std::pair{"TPE2", "r.e.m. and jay-z"}, {"TCMP", "1"}, {"TPOS", "4"}}) {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
            frame->setText(TagLib::String(text, TagLib::String::UTF8));
            tag->addFrame(frame);  // the tag owns its frames
        }
        // Only the ID3v2 tag is written.
        ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2));
    }
    RunResult r = tags(file);
    EXPECT_NE(r.out.find("\nalbum artist: R.E.M. and Jay-Z\n"), std::string::npos) << r.out;
    // TPOS "4" has no total, so totaldisc stays 0; TCMP "1" sets compilation.
    EXPECT_NE(r.out.find("\ndisc: 4\ntotaldisc: 0\ncompilation: 1\n"), std::string::npos) << r.out;
}

// No count and count "1" both write one picture named base plus its extension, with no index; a
// PNG typed Other is still taken.
TEST_F(MetapickTest, Mp3FrontCoverIsWrittenUnderTheBaseName) {
    fs::path jpeg = image("front.jpg", "red");
    fs::path png = image("front.png", "blue");
    fs::path withJpeg = audio({"a.mp3", 1, {}, {{jpeg}}});
    fs::path withPng = audio({"b.mp3", 1, {}, {{png, "Other"}}});
    // A blank and a dot folder in the path exercise the percent-encoded base.
    fs::create_directories(dir_ / "vol one" / ".tdb");
    fs::path base = dir_ / "vol one" / ".tdb" / "c1";

    RunResult r = covers(withJpeg, base);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(base.string() + ".jpg"), readFile(jpeg));

    r = covers(withPng, base, "1");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(base.string() + ".png"), readFile(png));

    // Count 0 only answers whether there is a cover.
    fs::remove(base.string() + ".jpg");
    // Count 0 with a cover prints nothing and writes nothing; without a cover it prints kNoCover.
    EXPECT_EQ(covers(withJpeg, base, "0").out, "");
    EXPECT_FALSE(fs::exists(base.string() + ".jpg"));
    EXPECT_EQ(covers(audio({"none.mp3", 1}), base, "0").out, kNoCover);
}

TEST_F(MetapickTest, BackCoverFirstMeansNoCover) {
    fs::path back = image("back.jpg", "blue");
    fs::path front = image("front.jpg", "red");
    // The back cover comes first among the picture streams.
    fs::path file = audio({"backfirst.mp3", 1, {}, {{back, "Cover (back)"}, {front, "Cover (front)"}}});
    for (const char* count : {"1", "3"}) {
        RunResult r = covers(file, dir_ / "c", count);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kNoCover);
    }
    // The folder holds only the files made above, so no picture was written.
    EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"back.jpg", "backfirst.mp3", "front.jpg"}));
}

TEST_F(MetapickTest, SeveralCoversAreNumberedFromZero) {
    fs::path first = image("first.jpg", "red");
    fs::path second = image("second.jpg", "yellow");
    fs::path file = audio({"two.mp3", 1, {}, {{first}, {second}}});
    // Count 3 with two pictures writes c_0 and c_1; names carry an index from zero, and no
    // unindexed c.jpg appears.
    RunResult r = covers(file, dir_ / "c", "3");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir_ / "c_0.jpg"), readFile(first));
    EXPECT_EQ(readFile(dir_ / "c_1.jpg"), readFile(second));
    EXPECT_FALSE(fs::exists(dir_ / "c.jpg"));
    EXPECT_FALSE(fs::exists(dir_ / "c_2.jpg"));
}

// Picture frames with types and MIME types ffmpeg cannot write, added with TagLib.
struct Frame {
    TagLib::ID3v2::AttachedPictureFrame::Type type;
    const char* mime;
    char fill;  // the picture bytes: distinct per frame
};

// One run of cover mode: `what` labels the trace, `count` is passed as given, `written` lists
// every file expected besides the song with its fill byte, and `out` is the whole expected output.
struct WalkCase {
    const char* what;
    std::vector<Frame> frames;
    const char* count;
    std::vector<std::pair<std::string, char>> written;  // file name, fill byte
    std::string out;
};

TEST_F(MetapickTest, PictureWalkStopsWhereTheFramesSay) {
    using APIC = TagLib::ID3v2::AttachedPictureFrame;
    // In the GIF case the walk writes 'a' as c_0.jpg and stops, so 'c' is never written despite
    // count 3, and no kNoCover follows; with BMP first nothing is written and both lines appear.
    const WalkCase cases[] = {
        {"type other and PNG count", {{APIC::Other, "image/jpg", 'a'}, {APIC::FrontCover, "image/png", 'b'}}, "2",
         {{"c_0.jpg", 'a'}, {"c_1.png", 'b'}}, ""},
        {"unknown MIME type ends the walk",
         {{APIC::FrontCover, "image/jpeg", 'a'}, {APIC::FrontCover, "image/gif", 'b'}, {APIC::FrontCover, "image/jpeg", 'c'}},
         "3", {{"c_0.jpg", 'a'}}, "Unsupported picture format: image/gif\n"},
        {"unknown MIME type first", {{APIC::FrontCover, "image/bmp", 'a'}}, "1", {},
         "Unsupported picture format: image/bmp\n" + kNoCover},
        {"back cover after written pictures keeps them",
         {{APIC::FrontCover, "image/jpeg", 'a'}, {APIC::FrontCover, "image/jpeg", 'b'}, {APIC::BackCover, "image/jpeg", 'c'}},
         "3", {{"c_0.jpg", 'a'}, {"c_1.jpg", 'b'}}, ""},
        {"count is a maximum",
         {{APIC::FrontCover, "image/jpeg", 'a'}, {APIC::FrontCover, "image/jpeg", 'b'}, {APIC::FrontCover, "image/jpeg", 'c'}},
         "2", {{"c_0.jpg", 'a'}, {"c_1.jpg", 'b'}}, ""},
        {"count 1 takes the first", {{APIC::FrontCover, "image/jpeg", 'a'}, {APIC::FrontCover, "image/jpeg", 'b'}}, "1",
         {{"c.jpg", 'a'}}, ""},
    };
    // Made once and copied into a fresh folder for each case, so frames of one case never reach
    // the next.
    fs::path bare = audio({"bare.mp3", 1});
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path work = dir_ / "walk";
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path file = work / "song.mp3";
        fs::copy_file(bare, file);
        {
            TagLib::MPEG::File mp3(file.c_str());
            TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag(true);
            for (const Frame& f : c.frames) {
                auto* frame = new APIC;
                frame->setType(f.type);
                frame->setMimeType(f.mime);
                // 64 copies of the fill byte, checked against each written file below.
                frame->setPicture(TagLib::ByteVector(64, f.fill));
                tag->addFrame(frame);  // the tag owns its frames
            }
            ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2));
        }
        RunResult r = covers(file, work / "c", c.count);
        EXPECT_EQ(r.out, c.out);
        std::vector<std::string> expected = {"song.mp3"};
        for (const auto& [name, fill] : c.written) {
            expected.push_back(name);
            EXPECT_EQ(readFile(work / name), std::string(64, fill)) << name;
        }
        std::sort(expected.begin(), expected.end());
        // Comparing the whole listing also proves that no other file, such as a stray picture, was
        // left behind.
        EXPECT_EQ(folderNames(work), expected);
    }
}

TEST_F(MetapickTest, Mp4CoversAreWritten) {
    fs::path jpeg = image("front.jpg", "red");
    fs::path png = image("front.png", "blue");
    fs::path one = audio({"one.m4a", 1, {{"title", "x"}}, {{jpeg}}});
    // two.m4a holds the PNG first, so the indexed run gives b_0.png then b_1.jpg, and count 1
    // takes only the PNG.
    fs::path two = audio({"two.m4a", 1, {{"title", "x"}}, {{png}, {jpeg}}});

    EXPECT_EQ(covers(one, dir_ / "a").out, "");
    EXPECT_EQ(readFile(dir_ / "a.jpg"), readFile(jpeg));

    EXPECT_EQ(covers(two, dir_ / "b", "3").out, "");
    EXPECT_EQ(readFile(dir_ / "b_0.png"), readFile(png));
    EXPECT_EQ(readFile(dir_ / "b_1.jpg"), readFile(jpeg));

    EXPECT_EQ(covers(two, dir_ / "c", "1").out, "");
    EXPECT_EQ(readFile(dir_ / "c.png"), readFile(png));
    EXPECT_FALSE(fs::exists(dir_ / "c.jpg"));

    EXPECT_EQ(covers(one, dir_ / "d", "0").out, "");
    EXPECT_FALSE(fs::exists(dir_ / "d.jpg"));
    // none.m4a carries a title tag yet no picture.
    EXPECT_EQ(covers(audio({"none.m4a", 1, {{"title", "x"}}}), dir_ / "e").out, kNoCover);
}

TEST_F(MetapickTest, OtherKindsHaveNoCoverMode) {
    // A FLAC with a picture still gets "Unsupported file type" in cover mode, and nothing is
    // written.
    fs::path flac = audio({"song.flac", 1, {{"title", "x"}}, {{image("front.jpg", "red")}}});
    RunResult r = covers(flac, dir_ / "c");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Unsupported file type\n" + kNoCover);
    EXPECT_FALSE(fs::exists(dir_ / "c.jpg"));
}

TEST_F(MetapickTest, CoverReplacesAnOldPicture) {
    fs::path jpeg = image("front.jpg", "red");
    fs::path file = audio({"song.mp3", 1, {}, {{jpeg}}});
    // A stale c.jpg is replaced, and the listing shows no extra file left beside it.
    writeFile(dir_ / "c.jpg", "old picture");
    EXPECT_EQ(covers(file, dir_ / "c").out, "");
    EXPECT_EQ(readFile(dir_ / "c.jpg"), readFile(jpeg));
    EXPECT_EQ(folderNames(dir_), (std::vector<std::string>{"c.jpg", "front.jpg", "song.mp3"}));
}

TEST_F(MetapickTest, FailedWriteLeavesNoPartialPicture) {
    // image() makes big.jpg, then the testsrc command overwrites it at top quality so it exceeds
    // 8192 bytes, well past the 4096-byte limit below.
    fs::path big = image("big.jpg", "red", "640x480");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1", "-q:v", "1", big.string()});
    ASSERT_GT(fs::file_size(big), 8192u);
    fs::path file = audio({"song.mp3", 1, {}, {{big}}});
    fs::create_directories(dir_ / "out");
    writeFile(dir_ / "out" / "c.jpg", "old picture");

    // The file size limit makes the picture write fail half way.
    ChildOptions options;
    // RLIMIT_FSIZE stops metapick's writes at 4096 bytes; with SIGXFSZ ignored, the write fails
    // instead of ending the process.
    options.fileSizeLimit = 4096;
    RunResult r = metapick({"1", vx::percentEncode(file.string()), vx::percentEncode((dir_ / "out" / "c").string())},
                           options);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kNoCover);
    // Only the old c.jpg remains, unchanged: the failed write left neither a partial picture nor
    // any other file.
    EXPECT_EQ(folderNames(dir_ / "out"), std::vector<std::string>{"c.jpg"});
    EXPECT_EQ(readFile(dir_ / "out" / "c.jpg"), "old picture");

    // A folder that does not exist fails the same way.
    EXPECT_EQ(covers(file, dir_ / "absent" / "c").out, kNoCover);
}

TEST_F(MetapickTest, CoprocessAnswersEachPathAsTheOneShotRunDoes) {
    fs::path front = image("front.jpg", "red");
    std::vector<fs::path> files = {
        audio({"tagged \xC3\xA9t\xC3\xA9 + 100%.mp3", 2, kFullTags, {{front}}}),
        dir_ / "missing.mp3",
        audio({"song.flac", 1, {{"title", "second"}}}),
    };
    writeFile(dir_ / "broken.m4a", std::string(300, 'x'));
    // After this insert the paths are tagged, missing, broken.m4a, song.flac, bare.mp3.
    files.insert(files.begin() + 2, dir_ / "broken.m4a");
    files.push_back(audio({"bare.mp3", 1}));

    std::vector<std::string> lines;
    for (const fs::path& f : files) lines.push_back(vx::percentEncode(f.string()));
    // A line the reader never sends (longer than 8192 bytes) is answered
    // alone, and the next path is read cleanly after it.
    lines.insert(lines.begin() + 1, std::string(9000, 'a'));
    // The long line goes in at index 1 and bare.mp3 is asked twice, so lines[3] is broken.m4a,
    // whose answer is only "#end".
    lines.push_back(lines.back());

    // "-" in place of a path runs metapick as a co-process reading percent-encoded paths from
    // standard input.
    CoprocessRun run = askOneByOne({kMetapick, "0", "-"}, lines);
    // Fewer answers means askOneByOne stopped at one that lacked "#end".
    ASSERT_EQ(run.answers.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Each answer must equal a one-shot run on the decoded path; the over-long line expects an
        // empty answer.
        std::string expected = lines[i].size() > 8192 ? "" : tags(vx::percentDecode(lines[i])).out;
        EXPECT_EQ(run.answers[i], expected + "#end\n");
    }
    EXPECT_TRUE(run.answers[0].starts_with("title: Come Together\n"));  // a real answer
    EXPECT_EQ(run.answers[3], "#end\n");  // the unreadable file
    EXPECT_EQ(run.after, "");
    // Closing input after the last answer must end the tool with status 0 and no further output.
    EXPECT_EQ(run.code, 0);
}

TEST_F(MetapickTest, FatalSignalPrintsTheCrashLine) {
    // Reading from a FIFO with no data blocks metapick inside the tag reader.
    fs::path fifo = dir_ / "stuck.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child child({kMetapick, "0", vx::percentEncode(fifo.string())});
    int writer = -1;
    // Opening the write end succeeds only once metapick has the FIFO open,
    // which is after its signal handlers are in place.
    while (writer < 0) {
        // With no reader yet, a non-blocking open for writing fails with ENXIO; the loop retries
        // every 10 ms and fails if metapick has exited.
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) break;
        ASSERT_EQ(errno, ENXIO);
        ASSERT_FALSE(child.exited());
        ::usleep(10000);
    }
    ::kill(child.pid(), SIGSEGV);
    // readAll returns once metapick exits and its output pipe closes.
    std::string out = child.readAll();
    // Exit code 2 rather than 128 + SIGSEGV shows that metapick's own handler printed the line and
    // exited.
    EXPECT_EQ(child.wait(), 2);
    EXPECT_EQ(out, "metapick crashes!!!\n");
    ::close(writer);
}

}  // namespace
