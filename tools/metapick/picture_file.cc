/*
 * Writes bytes to a uniquely named temporary file beside the target, then renames it over the
 * target; any failure removes the temporary and leaves the target untouched.
 */
#include "picture_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

namespace metapick {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string temporaryName(const std::string& path, std::mt19937& random) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    return path + suffix;
}

}  // namespace

bool writeFileReplacing(const std::string& path, const char* data, size_t size) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::string temporary;
    FilePtr file;
    // "x" refuses an existing name, so two runs never share a temporary file.
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = temporaryName(path, random);
        file.reset(std::fopen(temporary.c_str(), "wbx"));
        // Only a name clash tries another suffix; any other open error (missing folder, no
        // permission) fails at once.
        if (!file && errno != EEXIST) return false;
    }
    if (!file) return false;

    bool written = std::fwrite(data, 1, size, file.get()) == size && std::fflush(file.get()) == 0;
    // release hands the stream to fclose so the deleter does not close it twice; a late write
    // error that fclose reports also counts as failure.
    written = std::fclose(file.release()) == 0 && written;
    std::error_code error;
    if (written) std::filesystem::rename(temporary, path, error);
    if (!written || error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace metapick
