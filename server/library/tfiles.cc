/*
 * Resolves a ".f" item identifier to its volume's fi row, builds from it the paths of the item's
 * own file and of its derived files, and deletes a row together with its derived files.
 * readFileRow does the shared lookup for getTFileEx and getTFileForAudio, while getTFileForVideo
 * reads the whole row to get the stored probe.
 */
#include "tfiles.h"

#include "item_id.h"
#include "mount.h"
#include "paths.h"
#include "probe_store.h"
#include "sql.h"
#include "vxpkt.h"

namespace {

struct FileRow {
    VXMountRef mt;
    int64_t row = 0;
    std::string rel, ext;
    char cls = 'u';
};

// The fi row of a ".f" identifier; false when it does not resolve.
bool readFileRow(const char* id, FileRow* out) {
    ItemId item;
    if (!parseItemId(id, &item) || item.kind != 'f') return false;
    out->mt = findVXMount(item.vol);
    if (!out->mt) return false;
    VXSQL q;
    if (vxBeginSQL(&q, out->mt->db, "select f,c,e from fi where i=%Ld;", item.row) || vxStepSQL(&q) != 1)
        return false;
    out->row = item.row;
    out->rel = q.text(0);
    // An empty class column counts as 'u'.
    out->cls = q.text(1)[0] ? q.text(1)[0] : 'u';
    out->ext = q.text(2);
    // The row counts only when isSafeRelativePath accepts its stored path, which callers then join
    // to the mount point.
    return isSafeRelativePath(out->rel);
}

}  // namespace

void deleteTFiles(VXMount* mt, int64_t row) {
    deleteTFiles_(mt->tdbDir, static_cast<uint64_t>(row));
    // The combined table is changed only when the volume row was deleted; the derived files are
    // gone either way.
    if (doSqlExec(mt->db, "delete from fi where i=%Ld;", row) == 0)
        doUpdateMaster("delete from fi where v=%u and i=%Ld;", mt->vol, row);
}

bool getTFileEx(std::string* tfile, std::string* filepath, const char* id, char cls) {
    FileRow r;
    if (!readFileRow(id, &r) || r.cls != cls) return false;
    *tfile = mkTFile(r.mt->tdbDir, static_cast<uint64_t>(r.row), "");
    if (filepath) *filepath = std::string(r.mt->mntPt) + "/" + r.rel;
    return !tfile->empty();
}

bool getTFileForVideo(const char* id, std::string* scratch, const std::string& suffix, std::string* tfile,
                      std::string* filepath, FFmpegInfo* probe) {
    ItemId item;
    if (!parseItemId(id, &item) || item.kind != 'f') return false;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return false;
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select * from fi where i=%Ld AND c='v';", item.row) || vxStepSQL(&q) != 1)
        return false;
    FFmpegInfo info;
    std::string rel = q.text(2);
    // Column 2 of select * is f, the third column of the fi definition.
    if (!getFFMPegInfoFromSQL(q, info) || !isSafeRelativePath(rel)) return false;
    *tfile = mkTFile(mt->tdbDir, static_cast<uint64_t>(item.row), suffix);
    *filepath = std::string(mt->mntPt) + "/" + rel;
    if (probe) *probe = info;
    if (scratch) *scratch = vx::format("%s/.tdb/t%Ld%s", mt->tdbDir, item.row, suffix.c_str());
    return !tfile->empty();
}

bool getTFileForAudio(const char* id, std::string* tfile, std::string* filepath, std::string* ext) {
    FileRow r;
    if (!readFileRow(id, &r) || r.cls != 'a') return false;
    *tfile = mkTFile(r.mt->tdbDir, static_cast<uint64_t>(r.row), "sa.mp3");
    *filepath = std::string(r.mt->mntPt) + "/" + r.rel;
    *ext = r.ext.substr(0, 7);
    return !tfile->empty();
}
