// The pending change record of one watched folder: the changes seen since
// the last re-index, folded into the one path to re-index when the folder
// has been quiet for the quiet period.
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ctl {

enum ChangeAction : int {
    kChangeAdded = 1,
    kChangeRemoved = 2,
    kChangeModified = 3,
    kChangeRenamedFrom = 4,
    kChangeRenamedTo = 5,
};
// "Added-------", "Deleted-----", ... as the log shows them; "BAD DATA----" else.
const char* ChangeActionName(int action);

// What the quiet-period end needs to know of the file system.
struct PathProbe {
    enum class Kind { Missing, Folder, File };
    std::function<Kind(const std::string&)> kind;
    // True while a writer still has the file open.
    std::function<bool(const std::string&)> beingWritten;
    static PathProbe System();  // lstat and a read lease
};

class PendingChange {
public:
    // Records one change; true when the quiet period starts (again).
    bool Record(int action, const std::string& path);
    // The quiet period is over: the path to re-index, or nothing (no record,
    // or a file of the change is still being written: the record stays
    // until its next change).
    std::optional<std::string> QuietPeriodEnded(const PathProbe& probe);

    bool open() const { return action_ != 0; }
    int action() const { return action_; }
    const std::string& target() const { return target_; }
    const std::set<std::string>& added() const { return added_; }
    void Clear();

private:
    void Widen(const std::string& path);

    int action_ = 0;
    int changes_ = 0;
    std::string target_;
    std::set<std::string> added_;
};

}  // namespace ctl
