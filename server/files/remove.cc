// jrm deletes files and folders (jrrm for a folder: its whole tree). Each
// entry counts one operation; a failure of any is reported with the counts
// and leaves that entry and its row as they were.
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <string>
#include <vector>

#include "confine.h"
#include "errors.h"
#include "exclude_list.h"
#include "file_calls.h"
#include "files_internal.h"
#include "index_follow.h"
#include "log.h"
#include "mount.h"
#include "paths.h"
#include "sql.h"
#include "tfiles.h"

namespace {

constexpr size_t kMaxId = 31;

struct Counts {
    uint32_t ops = 0, fails = 0;
};

// Drops the row of a deleted entry with its derived files, and the partial
// file of an upload.
void dropRow(VXMount* mt, int64_t row, char cls) {
    if (!row) return;
    if (cls == 'p') os::unlinkFile(partialUploadPath(mt->mntPt, row));
    deleteTFiles(mt, row);
}

// The entries of one folder (hidden ones too), links not followed.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* de = ::readdir(d)) {
        std::string name = de->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class TreeRemover {
public:
    TreeRemover(VXMount* mt, Counts* counts) : mt_(mt), counts_(counts), excluded_(globalExcludeDirs()) {}

    // Files first, depth first; folders afterwards, deepest first.
    void run(const std::string& dir, const std::string& rel) {
        walk(dir, rel);
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            ++counts_->ops;
            if (os::unlinkFile(it->first, true) != 0) {
                plog(2, "w,files,rmdir,%d,%s", errno, it->first.c_str());
                ++counts_->fails;
                continue;
            }
            char cls = 0;
            dropRow(mt_, rowOfPath(mt_, it->second, &cls), cls);
        }
    }

private:
    bool skipped(const std::string& path, const std::string& name) const {
        // Another volume's data folder, and folders the owner keeps out of
        // the index, stay; their parents then cannot go.
        if (name == ".tdb") return true;
        return std::find(excluded_.begin(), excluded_.end(), path) != excluded_.end();
    }

    void walk(const std::string& dir, const std::string& rel) {
        for (const std::string& name : entriesOf(dir)) {
            std::string path = dir + "/" + name, childRel = rel + "/" + name;
            os::FileFacts f = os::lstatFile(path);
            if (!f.exists) continue;
            if (f.isDir) {
                if (skipped(path, name)) continue;
                folders_.emplace_back(path, childRel);
                walk(path, childRel);
                continue;
            }
            ++counts_->ops;
            if (os::unlinkFile(path) != 0) {
                plog(2, "w,files,unlink,%d,%s", errno, path.c_str());
                ++counts_->fails;
                continue;
            }
            char cls = 0;
            dropRow(mt_, rowOfPath(mt_, childRel, &cls), cls);
        }
    }

    VXMount* mt_;
    Counts* counts_;
    std::vector<std::string> excluded_;
    std::vector<std::pair<std::string, std::string>> folders_;  // path, rel; in the order met
};

void removeOne(const std::string& id, Counts* counts) {
    ++counts->ops;
    Place item;
    if (id.size() > kMaxId || !resolveItem(id.c_str(), &item)) {
        ++counts->fails;
        return;
    }
    VXMount* mt = item.mt.get();
    os::FileFacts f = os::lstatFile(item.path());
    if (f.isDir) {
        TreeRemover(mt, counts).run(item.path(), item.rel);
        ++counts->ops;
        if (os::unlinkFile(item.path(), true) != 0) {
            plog(2, "w,files,rmdir,%d,%s", errno, item.path().c_str());
            ++counts->fails;
            return;
        }
        dropRow(mt, item.row, item.cls);
        dropGoneRows(mt, item.rel);
        return;
    }
    // A file, or a link (removed itself); one already gone counts as deleted.
    if (f.exists && os::unlinkFile(item.path()) != 0) {
        plog(2, "w,files,unlink,%d,%s", errno, item.path().c_str());
        ++counts->fails;
        return;
    }
    dropRow(mt, item.row, item.cls);
}

}  // namespace

int jrm(HTTPREQ* req) {
    const char* list = param(req, "f");
    std::vector<std::string> ids;
    for (const char* p = list ? list : ""; *p;) {
        const char* comma = std::strchr(p, ',');
        std::string id(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
        if (!id.empty()) ids.push_back(std::move(id));
        if (!comma) break;
        p = comma + 1;
    }
    if (ids.empty()) return replyError(req, kErrIncompleteRequest);
    // A volume's root is never deleted: such a list does nothing at all.
    for (const std::string& id : ids) {
        Place item;
        if (id.size() <= kMaxId && resolveItem(id.c_str(), &item) && item.rel.empty())
            return replyError(req, kErrNotAllowed);
    }
    Counts counts;
    for (const std::string& id : ids) removeOne(id, &counts);
    if (!counts.fails) return replyError(req, 0);
    mpPutStrFmt(req->mp, "{\"s\":%d,\"o\":%u,\"f\":%u}\n", kErrPartial, counts.ops, counts.fails);
    return 0;
}
