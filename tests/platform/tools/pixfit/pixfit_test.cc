// pixfit run as a program on the fixture photos and on pictures made here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "percent.h"
#include "process.h"
#include "test_media.h"

namespace {

namespace fs = std::filesystem;
using testmedia::Scratch;

const std::string kPhotos = std::string(BRENLA_FIXTURE_DIR) + "/photos";

// The program path comes first, and the caller's arguments follow unchanged. A one-minute limit
// bounds each run.
os::ProcessResult pixfit(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BRENLA_BIN_DIR "/pixfit"};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions opts;
    opts.timeLimit = std::chrono::minutes(1);
    return os::runProcess(argv, opts);
}

std::string enc(const std::string& path) { return vx::percentEncode(path); }

// Zero sizes and an empty codec are what a failed probe leaves, so a missing output fails the
// codec and size checks.
struct Picture {
    std::string codec;
    int width = 0, height = 0;
};

// What ffprobe sees in a picture file.
Picture probe(const std::string& path) {
    os::RunOptions opts;
    // Standard error is kept out, so ffprobe's error text cannot be parsed as a stream line.
    opts.mergeStderr = false;
    auto r = os::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height", "-of", "csv=p=0", path},
                            opts);
    Picture p;
    char codec[32] = {};
    // csv=p=0 prints, for example, "mjpeg,210,158". %31[^,] fills at most 31 characters plus the
    // terminator of the 32-byte buffer. The codec is set only when all three fields parse.
    if (std::sscanf(r.output.c_str(), "%31[^,],%d,%d", codec, &p.width, &p.height) == 3) p.codec = codec;
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The photo boxes the indexer asks for: the thumbnail box and the large
// picture's box computed from the photo's size.
struct BoxCase {
    const char* photo;
    const char* box;
    int width, height;
};

TEST(Pixfit, FitsEachBoxWithTheAspectKept) {
    // The limiting side fills the box, and the other side scales by the same factor. 4000x3000
    // into 210x210 gives 210 × 157.5, which is expected as 158. A 320x240 picture grows to
    // 640x480.
    const BoxCase cases[] = {
        {"large/4000x3000.jpg", "210x210", 210, 158},
        {"large/4000x3000.jpg", "1000x750", 1000, 750},
        {"large/2000x3000.jpg", "210x210", 140, 210},
        {"large/2000x3000.jpg", "500x750", 500, 750},
        // Stored 1600x1200 with EXIF orientation 6: the pixels stay as stored.
        {"2021/IMG_0002.jpg", "210x210", 210, 158},
        // A small picture grows into a larger box.
        {"small/small 320x240.jpg", "640x640", 640, 480},
    };
    Scratch dir("pixfit_boxes");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " into " + c.box);
        std::string out = dir.path("out.jpg");
        // Removing the old output keeps a probe from reading the previous case's file if this run
        // writes nothing.
        fs::remove(out);
        auto r = pixfit({enc(kPhotos + "/" + c.photo), enc(out), c.box});
        ASSERT_TRUE(r.ok()) << r.output;
        Picture p = probe(out);
        EXPECT_EQ(p.codec, "mjpeg");
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
    }
}

TEST(Pixfit, SeveralPairsInOneRunAndTheBarSeparatedForm) {
    Scratch dir("pixfit_pairs");
    // Folder and file names with blanks, accents and quotes reach pixfit
    // percent-encoded, as the server passes every path.
    fs::create_directories(dir.path("my \"pics\" é"));
    const std::string tt = dir.path("my \"pics\" é/tt.jpg"), tq = dir.path("my \"pics\" é/tq.jpg");
    // One input followed by two output/box pairs makes two pictures from a single read.
    auto r = pixfit({enc(kPhotos + "/large/4000x3000.jpg"), enc(tt), "210x210", enc(tq), "1000x750"});
    ASSERT_TRUE(r.ok()) << r.output;
    Picture t = probe(tt), q = probe(tq);
    EXPECT_EQ(t.width, 210);
    EXPECT_EQ(t.height, 158);
    EXPECT_EQ(q.width, 1000);
    EXPECT_EQ(q.height, 750);

    const std::string tn = dir.path("t_tn.jpg");
    // The whole request is one argument, with its parts joined by '|'. For 2000x3000 into 204x153,
    // the height limits: 153 × 2000 / 3000 = 102.
    r = pixfit({enc(kPhotos + "/large/2000x3000.jpg") + "|" + enc(tn) + "|204x153"});
    ASSERT_TRUE(r.ok()) << r.output;
    Picture n = probe(tn);
    EXPECT_EQ(n.width, 102);
    EXPECT_EQ(n.height, 153);

    // Nothing but the outputs is left in the folder.
    int files = 0;
    // Only regular files are counted. Exactly the two outputs must be there, so no temporary file
    // is left beside them.
    for (const auto& e : fs::directory_iterator(dir.path("my \"pics\" é"))) files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST(Pixfit, OutputsCarryNoOrientationForViewersToApplyAgain) {
    Scratch dir("pixfit_meta");
    const std::string out = dir.path("o.jpg");
    ASSERT_TRUE(pixfit({enc(kPhotos + "/2021/IMG_0002.jpg"), enc(out), "210x210"}).ok());
    // The length 6 keeps the two NUL bytes in the needle; a plain literal would stop at "Exif".
    EXPECT_EQ(readFile(out).find(std::string("Exif\0\0", 6)), std::string::npos);
}

TEST(Pixfit, TransparentPictureBecomesAJpegOnWhite) {
    Scratch dir("pixfit_alpha");
    const std::string png = dir.path("a.png"), out = dir.path("a.jpg");
    // Fully transparent everywhere.
    ASSERT_TRUE(testmedia::make({"-f", "lavfi", "-i", "color=c=black@0.0:size=300x200,format=rgba", "-frames:v",
                                 "1", png}));
    ASSERT_TRUE(pixfit({enc(png), enc(out), "150x150"}).ok());
    Picture p = probe(out);
    EXPECT_EQ(p.codec, "mjpeg");
    EXPECT_EQ(p.width, 150);
    EXPECT_EQ(p.height, 100);
    // The centre pixel is white, not black.
    os::RunOptions opts;
    opts.mergeStderr = false;
    // A 2x2 crop at (74,50) takes the centre of the 150x100 output. As gray raw video it is 4
    // bytes, one per pixel.
    auto r = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", out, "-vf", "crop=2:2:74:50", "-f",
                             "rawvideo", "-pix_fmt", "gray", "-"},
                            opts);
    ASSERT_EQ(r.output.size(), 4u);
    EXPECT_GT(static_cast<unsigned char>(r.output[0]), 240);
}

TEST(Pixfit, FailuresLeaveNoOutput) {
    Scratch dir("pixfit_fail");
    const std::string text = dir.path("notes.jpg");
    std::ofstream(text) << "not a picture at all\n";
    const std::string empty = dir.path("empty.jpg");
    // Flushing a temporary stream creates an empty file.
    std::ofstream(empty).flush();
    const std::string out = dir.path("out.jpg"), out2 = dir.path("out2.jpg");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
    };
    // Exit 1 covers unreadable input and unwritable output. Exit 2 covers malformed arguments. The
    // "text" case asks for two outputs, and neither may appear.
    const Case cases[] = {
        {"text", {enc(text), enc(out), "210x210", enc(out2), "100x100"}, 1},
        {"empty file", {enc(empty), enc(out), "210x210"}, 1},
        {"missing input", {enc(dir.path("none.jpg")), enc(out), "210x210"}, 1},
        {"output folder missing", {enc(kPhotos + "/large/4000x3000.jpg"), enc(dir.path("no/out.jpg")), "210x210"}, 1},
        {"box without height", {enc(kPhotos + "/large/4000x3000.jpg"), enc(out), "210x"}, 2},
        {"zero box", {enc(kPhotos + "/large/4000x3000.jpg"), enc(out), "0x100"}, 2},
        {"pair without box", {enc(kPhotos + "/large/4000x3000.jpg"), enc(out)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = pixfit(c.args);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out2));
    }
    // Only the two inputs remain: no temporary file anywhere.
    int files = 0;
    // The two files counted are notes.jpg and empty.jpg, so a failed run leaves no partial output
    // or temporary file anywhere under the folder.
    for (const auto& e : fs::recursive_directory_iterator(dir.dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST(Pixfit, CoprocessAnswersEachRequestLine) {
    Scratch dir("pixfit_coproc");
    const std::string broken = dir.path("broken.jpg"), text = dir.path("notes.jpg");
    std::ofstream(broken) << "\xff\xd8\xff\xe0 and then nothing of a picture";
    std::ofstream(text) << "not a picture at all\n";
    const std::string photo = kPhotos + "/large/4000x3000.jpg";
    const std::string thumb = dir.path("t 1.jpg"), large = dir.path("q 1.jpg");
    struct Case {
        std::string line, answer;
    } cases[] = {
        {enc(photo) + " " + enc(thumb) + " 210x210 " + enc(large) + " 1000x750", "rc 0\n#end\n"},
        {enc(broken) + " " + enc(dir.path("b.jpg")) + " 210x210", "rc 1\n#end\n"},
        {enc(text) + " " + enc(dir.path("c.jpg")) + " 210x210", "rc 3\n#end\n"},  // left to a one-shot run
        {enc(photo) + " " + enc(dir.path("d.jpg")) + " 210x", "rc 2\n#end\n"},
        {"", "#end\n"},
        {enc(photo) + " " + enc(dir.path("e.jpg")) + " 100x100", "rc 0\n#end\n"},  // still serving
    };
    std::string script, want;
    for (const auto& c : cases) {
        // Requests and expected answers are built in the same order, so the whole output can be
        // compared in one check.
        script += c.line + "\n";
        want += c.answer;
    }
    const std::string in = dir.path("requests.txt");
    std::ofstream(in) << script;
    os::RunOptions opts;
    // The request file becomes standard input. Standard error stays out of the output, so the
    // output must be nothing but answers.
    opts.inputFile = in;
    opts.mergeStderr = false;
    opts.timeLimit = std::chrono::minutes(1);
    auto r = os::runProcess({BRENLA_BIN_DIR "/pixfit", "-"}, opts);
    // Exit 0 after the requests run out, even though three requests failed.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, want);
    Picture t = probe(thumb), q = probe(large), e = probe(dir.path("e.jpg"));
    EXPECT_EQ(t.width, 210);
    EXPECT_EQ(t.height, 158);
    EXPECT_EQ(q.width, 1000);
    EXPECT_EQ(q.height, 750);
    EXPECT_EQ(e.width, 100);
    // The failed and rejected requests left no output files. c.jpg is not checked.
    EXPECT_FALSE(fs::exists(dir.path("b.jpg")));
    EXPECT_FALSE(fs::exists(dir.path("d.jpg")));
}

}  // namespace
