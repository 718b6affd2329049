// COSInfoManager: what the log's first lines say about the computer: the
// screen's size in pixels, the kind and name of the operating system, and
// whether the system is a 64-bit one. One instance, made on first use; the
// window's program tells it the screen (a headless run has none: 0 x 0).
//
// The kinds 0 to 12 name Windows versions that readers of older logs know;
// a Linux system is none of them and is always kind 13. Its name comes from
// os-release: PRETTY_NAME, else NAME and VERSION_ID.
#pragma once
#include <atomic>
#include <string>
#include <vector>

namespace ctl {

class COSInfoManager {
public:
    static constexpr int kUnknownOs = 13;

    static COSInfoManager& Instance();
    // Reads the first of `osReleaseFiles` that opens; `machine` is uname's
    // (the running kernel's when empty).
    explicit COSInfoManager(const std::vector<std::string>& osReleaseFiles = {"/etc/os-release",
                                                                              "/usr/lib/os-release"},
                            const std::string& machine = "");

    void SetScreen(int width, int height) {
        width_ = width;
        height_ = height;
    }
    int screenWidth() const { return width_; }
    int screenHeight() const { return height_; }
    int osKind() const { return kUnknownOs; }
    // "unknown version os" when no os-release file can be read.
    const std::string& osName() const { return name_; }
    // The system (its kernel), not this program: a 32-bit build on a 64-bit
    // kernel says 64.
    bool is64Bit() const { return is64_; }

private:
    std::atomic<int> width_{0}, height_{0};
    std::string name_;
    bool is64_ = false;
};

// The name of an os-release text (its quoting and escapes undone, control
// characters replaced); "Linux" when it names none.
std::string OsNameFromRelease(const std::string& text);
// uname's machine names a 64-bit architecture (x86_64, aarch64, ppc64le,
// s390x, riscv64, ...).
bool IsMachine64Bit(const std::string& machine);

}  // namespace ctl
