// The subtitle archive on arbitrary tool output: the result file's text and
// the label list and tracks cuesplit left (any bytes, some tracks missing),
// packed under an offset limit. A packing that succeeds must unpack to a
// header whose fields locate exactly the bytes given; one that fails must
// have had data past the limit and must leave nothing behind.
//
// Input: byte 0 the track count (mod 34), byte 1 the limit (0: none), then
// parts separated by 0xFF: the result text, the labels, the tracks (an empty
// part is a missing track file).
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sub_archive.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// One folder per process, removed at its exit.
struct Folder {
    std::string path = "/tmp/brenla_sub_fuzzXXXXXX";
    Folder() { check(::mkdtemp(path.data()) != nullptr); }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& folder() {
    static const Folder dir;
    return dir.path;
}

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int n = data[0] % 34;
    const uint64_t limit = data[1] ? 331 + data[1] * 16u : kSubArchiveMaxOffset;
    std::vector<std::string> parts(1);
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0xFF) parts.emplace_back();
        else parts.back() += static_cast<char>(data[i]);
    }
    int count = parseSubtitleCount(parts[0]);
    check(count >= 0 && count <= kMaxSubtitleTracks);

    const std::string prefix = folder() + "/sub";
    std::remove((prefix + ".lang").c_str());
    for (int i = 0; i < 40; ++i) std::remove((prefix + "_" + std::to_string(i) + ".webvtt").c_str());
    const std::string labels = parts.size() > 1 ? parts[1] : "";
    put(prefix + ".lang", labels);
    const int kept = n > kMaxSubtitleTracks ? kMaxSubtitleTracks : n;
    std::string body = labels;
    std::vector<uint64_t> starts;
    for (int i = 0; i < kept; ++i) {
        starts.push_back(331 + body.size());
        size_t p = static_cast<size_t>(i) + 2;
        if (p >= parts.size() || parts[p].empty()) continue;
        put(prefix + "_" + std::to_string(i) + ".webvtt", parts[p]);
        body += parts[p];
    }

    const std::string archive = folder() + "/sub.archive";
    bool made = sub_archive(prefix, n, limit);
    check(!exists(folder() + "/tmp.archive"));
    if (!made) {
        check(331 + body.size() > limit && !exists(archive));
        return 0;
    }
    check(331 + body.size() <= limit);
    std::string packed = slurp(archive);
    std::string out(331 + body.size(), '\0');
    uLongf outLen = out.size();
    check(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, reinterpret_cast<const Bytef*>(packed.data()),
                     packed.size()) == Z_OK);
    check(outLen == out.size() && out.compare(331, std::string::npos, body) == 0 && out[330] == '\n');
    std::vector<uint64_t> want(kSubArchiveFields, 0);
    want[0] = static_cast<uint64_t>(kept);
    want[1] = 331;
    for (int i = 0; i < kept; ++i) want[2 + i] = starts[i];
    if (kept + 2 < kSubArchiveFields) want[2 + kept] = 331 + body.size();
    for (int f = 0; f < kSubArchiveFields; ++f) {
        char field[16];
        std::snprintf(field, sizeof field, "%8d, ", static_cast<int>(want[f]));
        check(out.compare(static_cast<size_t>(f) * 10, 10, field) == 0);
    }
    std::remove(archive.c_str());
    return 0;
}
