#include "pending_change.h"

#include "file_calls.h"
#include "file_lease.h"
#include "folder_paths.h"

namespace ctl {

const char* ChangeActionName(int action) {
    switch (action) {
        case kChangeAdded: return "Added-------";
        case kChangeRemoved: return "Deleted-----";
        case kChangeModified: return "Modified----";
        case kChangeRenamedFrom: return "Renamed From";
        case kChangeRenamedTo: return "Renamed To--";
        default: return "BAD DATA----";
    }
}

PathProbe PathProbe::System() {
    PathProbe p;
    p.kind = [](const std::string& path) {
        os::FileFacts f = os::lstatFile(path);
        if (!f.exists) return Kind::Missing;
        return f.isDir ? Kind::Folder : Kind::File;
    };
    // Where leases are refused (another owner's file) the quiet period alone decides.
    p.beingWritten = [](const std::string& path) { return os::checkWriters(path) == os::LeaseCheck::Busy; };
    return p;
}

void PendingChange::Clear() {
    action_ = 0;
    changes_ = 0;
    target_.clear();
    added_.clear();
}

// A second change widens the target to the folder holding both, so neither
// is lost (two files copied in, a file moved out beside one written).
void PendingChange::Widen(const std::string& path) { target_ = CommonFolder(target_, path); }

bool PendingChange::Record(int action, const std::string& path) {
    if (action < kChangeAdded || action > kChangeRenamedTo) return false;
    if (!open()) {
        action_ = action;
        target_ = path;
    } else if (action == kChangeRenamedTo && action_ == kChangeRenamedFrom && changes_ == 1) {
        // The new name right after its old one: the walk of the new name
        // also drops the old name's row, and nothing is indexed twice.
        action_ = kChangeRenamedTo;
        target_ = path;
    } else {
        Widen(path);  // a change inside the target is covered by its walk already
    }
    ++changes_;
    if (action == kChangeRemoved || action == kChangeRenamedFrom)
        added_.erase(path);
    else
        added_.insert(path);
    return true;
}

std::optional<std::string> PendingChange::QuietPeriodEnded(const PathProbe& probe) {
    if (!open()) return std::nullopt;
    std::string target = target_;
    PathProbe::Kind kind = probe.kind(target);
    if (kind == PathProbe::Kind::File && probe.beingWritten(target)) return std::nullopt;
    // A file of this change inside the target still being written: wait for its next change.
    for (const std::string& p : added_)
        if (p != target && InFolder(p, target) && probe.kind(p) == PathProbe::Kind::File && probe.beingWritten(p))
            return std::nullopt;
    Clear();
    return target;
}

}  // namespace ctl
