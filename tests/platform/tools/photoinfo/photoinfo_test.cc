// photoinfo run as a program on the fixture photos and on edited copies.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "child_process.h"
#include "percent.h"
#include "test_media.h"

namespace {

namespace fs = std::filesystem;
using metapick_test::askOneByOne;
using metapick_test::ChildOptions;
using metapick_test::CoprocessRun;
using metapick_test::RunResult;
using testmedia::Scratch;

// kPhotos is built from kFixtures, which works because namespace-scope constants in one file are
// initialised in the order they are declared.
const std::string kPhotoinfo = BRENLA_BIN_DIR "/photoinfo";
const std::string kFixtures = BRENLA_FIXTURE_DIR;
const std::string kPhotos = kFixtures + "/photos";

// Standard error is read too: nothing but our lines may come out.
RunResult photoinfo(const std::string& path) {
    ChildOptions options;
    // The path goes to the tool percent-encoded, as one argument, so names with blanks or accents
    // reach it unchanged.
    options.keepStderr = true;
    return metapick_test::runProgram({kPhotoinfo, vx::percentEncode(path)}, options);
}

std::string readFile(const std::string& path) {
    // Reads the whole file in binary mode, so every byte comes back as stored, with no line-end
    // translation.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the next call. An empty string gives an empty file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A copy of a fixture photo with its EXIF changed by `edit`.
std::string editedCopy(const Scratch& dir, const std::string& name, const std::string& from,
                       const std::function<void(Exiv2::ExifData&)>& edit) {
    const std::string path = dir.path(name);
    // Overwriting lets a loop reuse one name: each round starts again from the untouched fixture,
    // and the edit never reaches the fixture itself.
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    // The copy is opened, its metadata is read, edited in memory, and written back into the copy.
    // The order matters: writing without reading first would lose the tags the edit leaves alone.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    edit(image->exifData());
    image->writeMetadata();
    return path;
}

void erase(Exiv2::ExifData& exif, const char* key) {
    // Erasing only a key that is found keeps end() out of erase, so a missing key is a plain
    // no-op.
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
}

// Every line is "Label : value" with a label of the indexer's photo map, a
// value that is not empty, and no label twice.
testing::AssertionResult wellFormed(const std::string& out) {
    // Labels are compared as exact strings, so any change of spelling in the tool's output fails
    // every test that calls wellFormed.
    static const std::set<std::string> kLabels = {
        "Image size",       "Camera make",      "Camera model",       "Image timestamp",
        "Exposure time",    "Aperture",         "Exposure bias",      "Flash",
        "Flash bias",       "Focal length",     "Subject distance",   "ISO speed",
        "Exposure mode",    "Metering mode",    "Macro mode",         "Image quality",
        "White balance",    "GPS latitude ref", "GPS latitude",       "GPS longtitude ref",
        "GPS longtitude",   "GPS altitude ref", "GPS altitude",       "GPS timestamp",
        "Image orientation"};
    // Empty output counts as well-formed, because it has no lines. Non-empty output must end in a
    // line end, since getline would accept a last line without one.
    if (!out.empty() && out.back() != '\n') return testing::AssertionFailure() << "no final line end";
    std::set<std::string> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // A line with no " : " rejects itself: colon is npos, and the label would be the whole
        // line. For "Flash : No flash", colon is 5, the value starts at byte 8, and the value is 8
        // bytes long. That is within the 127-byte cap tested by the last condition.
        size_t colon = line.find(" : ");
        std::string label = line.substr(0, colon);
        // seen.insert(...).second is false when a label repeats, so a second line with the same
        // label fails the check.
        if (colon == std::string::npos || colon + 3 == line.size() || !kLabels.count(label) ||
            !seen.insert(label).second || line.size() > colon + 3 + 127)
            return testing::AssertionFailure() << "bad line \"" << line << '"';
    }
    return testing::AssertionSuccess();
}

std::string lineOf(const std::string& out, const std::string& label) {
    // The label is matched only at the start of the output or just after a line end, and always
    // followed by " : ". So "GPS latitude" never matches the "GPS latitude ref" line.
    size_t at = out.starts_with(label + " : ") ? 0 : out.find("\n" + label + " : ");
    if (at == std::string::npos) return "(none)";
    // Skips the line end found by the search, so the returned text starts at the label.
    if (at > 0) ++at;
    // When the last line has no line end, find gives npos, and substr takes the rest of the
    // output.
    return out.substr(at, out.find('\n', at) - at);
}

// The output is compared whole, so both the order of lines and the absence of tags the fixture
// lacks (exposure bias, white balance and others) are fixed.
TEST(Photoinfo, PrintsEveryValueOfAPhoto) {
    RunResult r = photoinfo(kPhotos + "/2021/IMG_0001.jpg");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "Image size : 1600 x 1200\n"
              "Camera make : Fixcam\n"
              "Camera model : Fixcam FX-100\n"
              "Image timestamp : 2021:07:14 09:30:00\n"
              "Exposure time : 1/125 s\n"
              "Aperture : F5.6\n"
              "Flash : No flash\n"
              "Focal length : 35.0 mm\n"
              "ISO speed : 200\n"
              "GPS latitude ref : North\n"
              "GPS latitude : 48.858233\n"
              "GPS longtitude ref : East\n"
              "GPS longtitude : 2.294500\n"
              "GPS altitude ref : Above sea level\n"
              "GPS altitude : 35 m\n"
              "Image orientation : 0\n");

    // Without EXIF the pixel size is still known.
    r = photoinfo(kPhotos + "/2021/no exif.jpg");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Image size : 1600 x 1200\n");
}

TEST(Photoinfo, FixturePhotos) {
    struct Case {
        std::string file;
        const char* timestamp;
        const char* orientation;  // EXIF 1, 6, 3, 8 as quarter turns
        const char* latitude;     // nullptr: no GPS lines at all
        const char* longitude;
    };
    const Case cases[] = {
        {kPhotos + "/2021/IMG_0001.jpg", "2021:07:14 09:30:00", "0", "North", "East"},
        {kPhotos + "/2021/IMG_0002.jpg", "2021:08:01 18:05:30", "1", "South", "West"},
        {kPhotos + "/2021/IMG_0003.jpg", "2021:09:10 12:00:00", "2", nullptr, nullptr},
        {kPhotos + "/2021/IMG_0004.jpg", "2021:10:31 23:59:59", "3", nullptr, nullptr},
        {kPhotos + "/large/2000x3000.jpg", "2022:05:20 10:16:00", "0", nullptr, nullptr},
        // Blanks and accents reach the tool percent-encoded.
        {kFixtures + "/odd names/\xC3\x89t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.jpg", "2022:08:15 16:45:00", "0",
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunResult r = photoinfo(c.file);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(wellFormed(r.out)) << r.out;
        // Only the 2000x3000 fixture differs in pixel size; every other case is 1600x1200.
        const bool tall = c.file.ends_with("2000x3000.jpg");
        EXPECT_EQ(lineOf(r.out, "Image size"), tall ? "Image size : 2000 x 3000" : "Image size : 1600 x 1200");
        EXPECT_EQ(lineOf(r.out, "Camera make"), "Camera make : Fixcam");
        EXPECT_EQ(lineOf(r.out, "Camera model"), "Camera model : Fixcam FX-100");
        EXPECT_EQ(lineOf(r.out, "Image timestamp"), std::string("Image timestamp : ") + c.timestamp);
        EXPECT_EQ(lineOf(r.out, "Image orientation"), std::string("Image orientation : ") + c.orientation);
        // A null latitude means that "GPS" must not appear anywhere in the output, not merely on
        // the reference lines.
        if (c.latitude) {
            EXPECT_EQ(lineOf(r.out, "GPS latitude ref"), std::string("GPS latitude ref : ") + c.latitude);
            EXPECT_EQ(lineOf(r.out, "GPS longtitude ref"),
                      std::string("GPS longtitude ref : ") + c.longitude);
        } else {
            EXPECT_EQ(r.out.find("GPS"), std::string::npos);
        }
    }
    // Southern and western places keep their reference lines beside unsigned degrees.
    RunResult r = photoinfo(kPhotos + "/2021/IMG_0002.jpg");
    // Both coordinates are printed with six decimals.
    EXPECT_EQ(lineOf(r.out, "GPS latitude"), "GPS latitude : 22.951900");
    EXPECT_EQ(lineOf(r.out, "GPS longtitude"), "GPS longtitude : 43.210500");
}

TEST(Photoinfo, MirroredOrMissingOrientationGivesNoLine) {
    Scratch dir("photoinfo_orientation");
    // 0 and 9 lie outside the EXIF range 1 to 8. 2, 4, 5 and 7 are the mirrored values. The same
    // copy name is overwritten on each round.
    for (int value : {2, 4, 5, 7, 0, 9}) {
        SCOPED_TRACE(value);
        std::string path = editedCopy(dir, "o.jpg", kPhotos + "/2021/IMG_0003.jpg", [&](Exiv2::ExifData& exif) {
            exif["Exif.Image.Orientation"] = static_cast<uint16_t>(value);
        });
        RunResult r = photoinfo(path);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(lineOf(r.out, "Image orientation"), "(none)");
    }
    std::string path = editedCopy(dir, "none.jpg", kPhotos + "/2021/IMG_0003.jpg",
                                  [](Exiv2::ExifData& exif) { erase(exif, "Exif.Image.Orientation"); });
    RunResult r = photoinfo(path);
    EXPECT_EQ(lineOf(r.out, "Image orientation"), "(none)");
    EXPECT_EQ(lineOf(r.out, "Camera make"), "Camera make : Fixcam");
}

TEST(Photoinfo, TimestampIsTheTimeTakenBeforeTheTimeStored) {
    Scratch dir("photoinfo_time");
    struct Case {
        const char* what;
        bool original;        // keep DateTimeOriginal (2021:09:10 12:00:00)
        const char* stored;   // Exif.Image.DateTime, or nullptr
        const char* expected;
    };
    // In the "both" case, DateTimeOriginal wins over Image.DateTime. In the "neither" case, the
    // timestamp line is left out rather than printed empty.
    const Case cases[] = {
        {"both", true, "2023:01:02 03:04:05", "Image timestamp : 2021:09:10 12:00:00"},
        {"stored only", false, "2023:01:02 03:04:05", "Image timestamp : 2023:01:02 03:04:05"},
        {"neither", false, nullptr, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = editedCopy(dir, "t.jpg", kPhotos + "/2021/IMG_0003.jpg", [&](Exiv2::ExifData& exif) {
            // Only DateTimeOriginal is removed here. Image.DateTime is set only when a stored
            // value is given, so "neither" relies on the fixture having no Image.DateTime of its
            // own.
            if (!c.original) erase(exif, "Exif.Photo.DateTimeOriginal");
            if (c.stored) exif["Exif.Image.DateTime"] = std::string(c.stored);
        });
        RunResult r = photoinfo(path);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(lineOf(r.out, "Image timestamp"), c.expected);
    }
}

TEST(Photoinfo, ValuesStayOnOneLineWithin127Bytes) {
    Scratch dir("photoinfo_values");
    // The value is "ab" plus 70 two-byte characters, 142 bytes in all, well past the 127-byte cap.
    std::string accented = "ab";
    for (int i = 0; i < 70; ++i) accented += "\xC3\xA9";  // 'é': byte 127 falls inside one
    std::string path = editedCopy(dir, "v.jpg", kPhotos + "/2021/IMG_0003.jpg", [&](Exiv2::ExifData& exif) {
        // A maker name that tries to add a line of its own.
        exif["Exif.Image.Make"] = std::string("Fix\ncam\r\n\tImage orientation : 3");
        exif["Exif.Image.Model"] = accented;
    });
    RunResult r = photoinfo(path);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(wellFormed(r.out)) << r.out;
    EXPECT_EQ(lineOf(r.out, "Camera make"), "Camera make : Fix cam   Image orientation : 3");
    // The orientation line still shows the fixture's own value, 2, and not the 3 smuggled into the
    // maker name.
    EXPECT_EQ(lineOf(r.out, "Image orientation"), "Image orientation : 2");
    std::string cut = "ab";
    // 2 + 62 × 2 = 126 bytes. The 63rd 'é' would span bytes 127 and 128, so the cut drops it whole
    // rather than splitting it.
    for (int i = 0; i < 62; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(lineOf(r.out, "Camera model"), "Camera model : " + cut);

    // Values of nothing but blanks and control bytes give no line.
    path = editedCopy(dir, "blank.jpg", kPhotos + "/2021/IMG_0003.jpg", [](Exiv2::ExifData& exif) {
        // All five bytes are blanks or control bytes, so the value is empty once they are trimmed,
        // and no line is printed.
        exif["Exif.Image.Make"] = std::string(" \t\r\n ");
    });
    r = photoinfo(path);
    EXPECT_EQ(lineOf(r.out, "Camera make"), "(none)");
    EXPECT_EQ(lineOf(r.out, "Camera model"), "Camera model : Fixcam FX-100");
}

TEST(Photoinfo, NoPictureGivesNoLinesAndFails) {
    Scratch dir("photoinfo_none");
    writeFile(dir.path("notes.jpg"), "not a picture at all\n");
    writeFile(dir.path("empty.jpg"), "");
    // These inputs are not pictures at all, including a folder, an empty file and a missing path.
    // Each must give a non-zero exit and nothing on standard output.
    const std::string cases[] = {
        kFixtures + "/music/loose/untagged.mp3",
        kFixtures + "/subs/utf8.srt",
        kFixtures + "/video/clip.mp4",  // exiv2 reads video tags too: still no photo
        dir.path("notes.jpg"),
        dir.path("empty.jpg"),
        dir.path("missing.jpg"),
        kPhotos + "/2021",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        RunResult r = photoinfo(path);
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.out, "");
    }
}

// Truncated copies and copies with bytes of their EXIF block overwritten.
std::vector<std::string> brokenCopies(const Scratch& dir) {
    const std::string photo = readFile(kPhotos + "/2021/IMG_0001.jpg");
    std::vector<std::string> paths;
    // Three truncations come first, so paths[0..2] are the 100-, 600- and 2000-byte cuts.
    for (size_t size : {100u, 600u, 2000u}) {
        paths.push_back(dir.path("cut" + std::to_string(size) + ".jpg"));
        writeFile(paths.back(), photo.substr(0, size));
    }
    // The EXIF block sits in the first 1000 bytes; every copy spoils a
    // different stretch of it (offsets, counts, types, values).
    for (size_t i = 0; i < 60; ++i) {
        std::string bytes = photo.substr(0, 4000);
        // Copy i overwrites bytes 12+16i to 15+16i, so 60 copies cover offsets 12 to 959. The
        // value 0xFF - 37(i+k) changes with every byte and is taken modulo 256 once it drops below
        // zero; for example, i=0 gives 255, 218, 181, 144. Each spoilt copy is also cut to 4000
        // bytes.
        for (size_t k = 0; k < 4; ++k) bytes[12 + i * 16 + k] = static_cast<char>(0xFF - 37 * (i + k));
        paths.push_back(dir.path("spoilt" + std::to_string(i) + ".jpg"));
        writeFile(paths.back(), bytes);
    }
    return paths;
}

TEST(Photoinfo, BrokenPicturesNeverCrashIt) {
    Scratch dir("photoinfo_broken");
    std::vector<std::string> paths = brokenCopies(dir);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        RunResult r = photoinfo(path);
        // Exit 0 or 1 only: a signal or any other code counts as a crash. Output that is cut short
        // must still be well-formed, and a failure prints nothing.
        EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code;  // not a signal
        EXPECT_TRUE(wellFormed(r.out)) << r.out;
        if (r.code != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    // The first 2000 bytes still hold the EXIF block and the frame header.
    EXPECT_EQ(photoinfo(paths[2]).out, photoinfo(kPhotos + "/2021/IMG_0001.jpg").out);

    // One co-process reads them all and lives on.
    std::vector<std::string> lines;
    for (const std::string& path : paths) lines.push_back(vx::percentEncode(path));
    lines.push_back(vx::percentEncode(kPhotos + "/2021/IMG_0004.jpg"));
    // "-" makes photoinfo read one percent-encoded path per line. The request holds the 63 broken
    // copies and then one good photo, 64 lines in all.
    CoprocessRun run = askOneByOne({kPhotoinfo, "-"}, lines);
    ASSERT_EQ(run.answers.size(), lines.size());
    for (const std::string& answer : run.answers) EXPECT_TRUE(answer.ends_with("#end\n")) << answer;
    // The last answer matching the one-shot run shows that the process still reads correctly after
    // all the broken pictures.
    EXPECT_EQ(run.answers.back(), photoinfo(kPhotos + "/2021/IMG_0004.jpg").out + "#end\n");
    EXPECT_EQ(run.code, 0);
}

TEST(Photoinfo, CoprocessAnswersEachPathAsTheOneShotRunDoes) {
    Scratch dir("photoinfo_coprocess");
    const std::vector<std::string> paths = {
        kPhotos + "/2021/IMG_0001.jpg",
        dir.path("missing.jpg"),
        kPhotos + "/2021/no exif.jpg",
        kFixtures + "/music/loose/untagged.mp3",
        kFixtures + "/odd names/\xC3\x89t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich.jpg",
        kPhotos + "/2021/IMG_0002.jpg",
    };
    std::vector<std::string> lines;
    for (const std::string& path : paths) lines.push_back(vx::percentEncode(path));
    // Longer than any line the indexer sends: answered alone, and the next
    // path is read cleanly after it.
    lines.insert(lines.begin() + 3, std::string(8193, 'a'));
    lines.push_back(vx::percentEncode(kPhotos + "/2021/IMG_0002.jpg") + "\r");  // a CR LF line end

    CoprocessRun run = askOneByOne({kPhotoinfo, "-"}, lines);
    ASSERT_EQ(run.answers.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Lines over 8192 bytes are expected to get an empty answer. Every other line is decoded
        // and run one-shot to get its expected answer.
        std::string path = lines[i].size() > 8192 ? "" : vx::percentDecode(lines[i]);
        // The trailing CR is removed before the one-shot run, so that run sees the same path the
        // co-process should see.
        if (!path.empty() && path.back() == '\r') path.pop_back();
        std::string expected = path.empty() ? "" : photoinfo(path).out;
        EXPECT_EQ(run.answers[i], expected + "#end\n");
    }
    EXPECT_TRUE(run.answers[0].starts_with("Image size : 1600 x 1200\nCamera make : Fixcam\n"));
    // A missing path gives only the end marker here. The answer carries no exit code, unlike the
    // one-shot run, which fails.
    EXPECT_EQ(run.answers[1], "#end\n");  // missing
    EXPECT_EQ(run.answers[3], "#end\n");  // too long
    EXPECT_EQ(run.answers[4], "#end\n");  // no picture
    // Index 7 is IMG_0002 with a CR LF line end. It must answer exactly as index 6 does, the same
    // path with a plain LF.
    EXPECT_EQ(run.answers.back(), run.answers[6]);
    // Nothing may follow the last answer.
    EXPECT_EQ(run.after, "");
    EXPECT_EQ(run.code, 0);
}

}  // namespace
