// pixfit: shrinks one picture into one or more JPEG boxes.
//
//   pixfit <input> <output> <W>x<H> [<output> <W>x<H> ...]
//   pixfit "<input>|<output>|<W>x<H>"      (the "|"-separated single pair)
//   pixfit -                                (co-process: one request a line)
//
// As a co-process each standard-input line holds the words of the first
// form separated by blanks; the answer is "rc <exit code>" and "#end". A
// picture that needs one of libvips' optional modules answers "rc 3": the
// co-process runs without them, so the caller runs pixfit once for it.
//
// Paths arrive percent-encoded, as every path the server hands a program, and
// are decoded here. Each output is a JPEG that fits its box with the aspect
// kept. Pixels stay as stored: no turning by the EXIF orientation, because
// clients turn by the item's own orientation value; the outputs carry no
// metadata, so no viewer turns them a second time either.
//
// Exit codes: 0 every output written; 1 the input is no picture or an output
// could not be written (that output does not exist); 2 usage.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <vips/vips.h>

#include "coprocess.h"
#include "percent.h"

namespace {

struct Job {
    std::string path;  // decoded
    int width = 0, height = 0;
};

// "<W>x<H>" with two positive numbers and nothing else.
bool parseBox(const std::string& text, int* w, int* h) {
    const char* s = text.c_str();
    char* end = nullptr;
    long a = std::strtol(s, &end, 10);
    if (end == s || (*end != 'x' && *end != 'X')) return false;
    const char* t = end + 1;
    long b = std::strtol(t, &end, 10);
    if (end == t || *end != '\0') return false;
    if (a <= 0 || b <= 0 || a > VIPS_MAX_COORD || b > VIPS_MAX_COORD) return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

std::vector<std::string> splitBars(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t bar = s.find('|', start);
        std::string piece = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!piece.empty()) out.push_back(piece);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

// Owns one VipsImage reference.
class Image {
public:
    Image() = default;
    explicit Image(VipsImage* image) : image_(image) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (image_) g_object_unref(image_);
    }
    VipsImage* get() const { return image_; }
    VipsImage** out() { return &image_; }

private:
    VipsImage* image_ = nullptr;
};

std::string lastError() {
    std::string e = vips_error_buffer();
    vips_error_clear();
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e;
}

// Writes `pixels` as the JPEG `path` through a temporary name beside it, so
// a failure never leaves half a picture under the output's name.
bool save(VipsImage* pixels, const std::string& path) {
    Image flat;
    if (vips_image_hasalpha(pixels)) {
        // JPEG has no transparency: put the picture on white, as it shows in a page.
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        int rc = vips_flatten(pixels, flat.out(), "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (rc != 0) {
            std::fprintf(stderr, "pixfit: %s: %s\n", path.c_str(), lastError().c_str());
            return false;
        }
        pixels = flat.get();
    }
    std::string tmp = path + ".pixfit-" + std::to_string(::getpid());
    if (vips_jpegsave(pixels, tmp.c_str(), "Q", 80, "strip", TRUE, nullptr) != 0) {
        std::fprintf(stderr, "pixfit: %s: %s\n", path.c_str(), lastError().c_str());
        ::unlink(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "pixfit: %s: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The largest box is made from the file (shrink-on-load: a JPEG is decoded
// at the smallest scale that still covers the box); the smaller ones from
// that picture in memory, so the file is decoded once. Returns the exit code.
int makeAll(const std::string& input, std::vector<Job> jobs) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        return static_cast<long long>(a.width) * a.height > static_cast<long long>(b.width) * b.height;
    });
    Image first;
    if (vips_thumbnail(input.c_str(), first.out(), jobs[0].width, "height", jobs[0].height, "no_rotate",
                       TRUE, nullptr) != 0) {
        std::fprintf(stderr, "pixfit: %s: %s\n", input.c_str(), lastError().c_str());
        return 1;
    }
    Image kept;
    VipsImage* source = first.get();
    if (jobs.size() > 1) {
        // Read once into memory: the later boxes reuse these pixels.
        *kept.out() = vips_image_copy_memory(first.get());
        if (!kept.get()) {
            std::fprintf(stderr, "pixfit: %s: %s\n", input.c_str(), lastError().c_str());
            return 1;
        }
        source = kept.get();
    }
    int rc = save(source, jobs[0].path) ? 0 : 1;
    for (size_t i = 1; i < jobs.size(); ++i) {
        Image thumb;
        if (vips_thumbnail_image(source, thumb.out(), jobs[i].width, "height", jobs[i].height,
                                 "no_rotate", TRUE, nullptr) != 0) {
            std::fprintf(stderr, "pixfit: %s: %s\n", jobs[i].path.c_str(), lastError().c_str());
            rc = 1;
            continue;
        }
        if (!save(thumb.get(), jobs[i].path)) rc = 1;
    }
    return rc;
}

// Formats libvips reads by itself. For these its optional modules (PDF,
// slide scanners, HEIF, ImageMagick) are left unloaded: loading them costs
// more than shrinking a photo.
bool coreFormat(const std::string& path) {
    unsigned char b[12] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return true;  // fails the same way either way
    size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    auto is = [&](const char* magic, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(b + at, magic, len) == 0;
    };
    return is("\xFF\xD8\xFF", 3) || is("\x89PNG", 4) || is("GIF8", 4) || is("II*\0", 4) ||
           is("MM\0*", 4) || (is("RIFF", 4) && is("WEBP", 4, 8));
}

int usage() {
    std::fprintf(stderr,
                 "usage: pixfit <input> <output> <W>x<H> [<output> <W>x<H> ...]\n"
                 "       pixfit \"<input>|<output>|<W>x<H>\"\n"
                 "       pixfit -\n");
    return 2;
}

// The input and jobs of one request's words; false (with a message) when
// they are no request.
bool parseRequest(const std::vector<std::string>& args, std::string* input, std::vector<Job>* jobs) {
    if (args.size() < 3 || (args.size() - 1) % 2 != 0) return false;
    *input = vx::percentDecode(args[0]);
    jobs->clear();
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        Job job;
        job.path = vx::percentDecode(args[i]);
        if (job.path.empty() || !parseBox(args[i + 1], &job.width, &job.height)) {
            std::fprintf(stderr, "pixfit: bad box \"%s\" for \"%s\"\n", args[i + 1].c_str(), args[i].c_str());
            return false;
        }
        jobs->push_back(job);
    }
    return true;
}

std::vector<std::string> splitBlanks(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < line.size()) {
        size_t blank = line.find(' ', start);
        if (blank == std::string::npos) blank = line.size();
        if (blank > start) out.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return out;
}

int serveRequests(const char* argv0) {
    ::setenv("VIPSHOME", "/nonexistent/pixfit", 1);
    if (VIPS_INIT(argv0) != 0) {
        std::fprintf(stderr, "pixfit: cannot start libvips: %s\n", lastError().c_str());
        return 1;
    }
    vips_cache_set_max(0);
    int rc = vx::serveCoprocessLines(stdin, stdout, [](const std::string& line) {
        std::string input;
        std::vector<Job> jobs;
        int code = 2;
        if (parseRequest(splitBlanks(line), &input, &jobs)) code = coreFormat(input) ? makeAll(input, jobs) : 3;
        return "rc " + std::to_string(code) + "\n";
    });
    vips_shutdown();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "-") return serveRequests(argv[0]);
    if (args.size() == 1 && args[0].find('|') != std::string::npos) args = splitBars(args[0]);
    std::string input;
    std::vector<Job> jobs;
    if (!parseRequest(args, &input, &jobs)) return usage();

    // libvips looks for its modules below VIPSHOME; a home without any
    // keeps them unloaded.
    if (coreFormat(input)) ::setenv("VIPSHOME", "/nonexistent/pixfit", 1);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "pixfit: cannot start libvips: %s\n", lastError().c_str());
        return 1;
    }
    // One picture per run: the operation cache would only hold memory.
    vips_cache_set_max(0);
    int rc = makeAll(input, jobs);
    vips_shutdown();
    return rc;
}
