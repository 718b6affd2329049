// Helpers the subtitle tools share: the percent form of their command lines,
// a private working folder, finding sibling programs and the crash message.
#pragma once
#include <string>
#include <string_view>

namespace subs {

// "%xx" is a byte, "+" a blank; a '%' without two hex digits stays as it is.
std::string url_decode(std::string_view text);
// Letters, digits, '-', '_', '.', '~' stay, a blank becomes '+', every other
// byte '%' and two lower-case hex digits.
std::string url_encode(std::string_view text);

// A folder of our own under $TMPDIR (or /tmp) for working files, so that two
// runs never share "out.tmp" or "tmp.srt". Removed with everything in it when
// the object goes.
class WorkDir {
public:
    explicit WorkDir(const char* tag);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// The program `name` beside the running program when it is there, else the
// bare name so that the process layer searches PATH.
std::string siblingProgram(const std::string& name);

// On a fatal signal, print `message` and a newline and end the process.
// `message` must outlive the process (a literal).
void installCrashMessage(const char* message);

// Size of a regular file, or -1 when it is missing.
long long fileSize(const std::string& path);

}  // namespace subs
