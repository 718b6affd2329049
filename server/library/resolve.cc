/*
 * Turns item identifiers into the files to send or act on. Each lookup parses the identifier,
 * takes a reference to the volume with findVXMount, reads the row from the volume's fi or aa
 * table, and rejects a stored path with a leading '/' or a ".." segment before joining it to the
 * mount point. For ".f" pages, chooseItemVariant picks the item, a derived file, or a web-folder
 * picture.
 */
#include "resolve.h"

#include "item_id.h"
#include "paths.h"
#include "sql.h"
#include "variants.h"

namespace {

std::string itemPath(const VXMount* mt, const std::string& rel) {
    return rel.empty() ? std::string(mt->mntPt) : std::string(mt->mntPt) + "/" + rel;
}

// Unchanged keeps the type the request already has, such as the binary type set for downloads.
const char* contentConstant(VariantContent c, const char* current) {
    switch (c) {
        case VariantContent::Binary: return httpConstContentBinary;
        case VariantContent::JPG: return httpConstContentJPG;
        case VariantContent::MP4: return httpConstContentMP4;
        case VariantContent::AudioMP4: return httpConstContentAudioMP4;
        case VariantContent::Unchanged: break;
    }
    return current;
}

std::optional<uint32_t> albumArtState(VXMount* mt, int64_t aaRow) {
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select * from aa where i=%Ld;", aaRow) || vxStepSQL(&q) != 1) return std::nullopt;
    // Only the low four bits of the row's fourth column are passed on as the state.
    return q.u32(3) & 15u;
}

std::string resolveFile(HTTPREQ* req, VXMount* mt, int64_t row, const char* variant, bool download) {
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select f,c,e,j,pi from fi where i=%Ld;", row) || vxStepSQL(&q) != 1) return "";
    std::string rel = q.text(0);
    if (!isSafeRelativePath(rel)) return "";
    VariantRequest vr;
    vr.cls = q.text(1)[0] ? q.text(1)[0] : 'u';
    std::string ext = q.text(2), pi = q.text(4);
    vr.ext = ext;
    vr.j = q.u32(3);
    vr.pi = pi;
    vr.variant = variant ? variant : "";
    vr.download = download;
    vr.file = rel;
    // The chooser reads album-art state through this callback, which queries this volume's aa
    // table.
    vr.albumArtState = [mt](int64_t aaRow) { return albumArtState(mt, aaRow); };
    VariantChoice c = chooseItemVariant(vr);
    req->contentType = contentConstant(c.content, req->contentType);
    // The framework quotes the download name itself (and adds its UTF-8
    // form): hand it the name without the quotes the choice carries, or the
    // browser saves "_name_".
    std::string_view name = c.disposition;
    // Example: "\"clip.mp4\"" becomes clip.mp4; "\"\"" becomes empty and leaves contentDisposition
    // unset.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (!name.empty()) req->contentDisposition = std::string(name);
    switch (c.file) {
        case VariantFile::Refused: return "";
        case VariantFile::Item: return itemPath(mt, rel);
        // Album-linked variants name their file by the album row instead of the item's own row.
        case VariantFile::Derived: return mkTFile(mt->tdbDir, c.albumRow ? c.aaRow : row, c.suffix);
        case VariantFile::NoArt:
            req->flags |= VXREQ_SYSPAGE;
            return webFolderFile("noart.jpg");
        case VariantFile::NoArtYet:
            req->flags |= VXREQ_SYSPAGE;
            return webFolderFile("noartyet.jpg");
    }
    return "";
}

}  // namespace

std::string webFolderFile(const char* name) { return vxWebRoot() + "/" + name; }

std::string vxFindFilePathByFileID(HTTPREQ* req, const char* id) {
    const char* variant = nullptr;
    bool download = false;
    if (req->params && req->params->size()) {
        // Any non-zero "b" asks for a download; the variant's content type may still replace the
        // binary type for ".f" items.
        if (pls2u(req->params, "b") != 0) {
            download = true;
            req->contentType = httpConstContentBinary;
        }
        variant = plGetVal(req->params, "t");
    }
    ItemId item;
    if (!parseItemId(id, &item)) return "";
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return "";
    // Any kind other than 'f' and 'a' is looked up below as a folder row (c='d').
    if (item.kind == 'f') return resolveFile(req, mt.get(), item.row, variant, download);
    VXSQL q;
    if (item.kind == 'a') {
        auto state = albumArtState(mt.get(), item.row);
        if (!state) return "";
        VariantChoice c = chooseAlbumPicture(item.row, *state);
        // A web-folder choice always sends noart.jpg here, unlike resolveFile, which can also send
        // noartyet.jpg.
        if (c.webFolder()) {
            req->flags |= VXREQ_SYSPAGE;
            return webFolderFile("noart.jpg");
        }
        return mkTFile(mt->tdbDir, item.row, c.suffix);
    }
    if (vxBeginSQL(&q, mt->db, "select f from fi where i=%Ld AND c='d';", item.row) || vxStepSQL(&q) != 1)
        return "";
    std::string rel = q.text(0);
    return isSafeRelativePath(rel) ? itemPath(mt.get(), rel) : "";
}

std::string vxFindFilePathByFileID2(const char* id, VXMountRef* mtOut, int64_t* row, char* cls) {
    ItemId item;
    if (!parseItemId(id, &item) || (item.kind != 'f' && item.kind != 'd')) return "";
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return "";
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select f,c from fi where i=%Ld;", item.row) || vxStepSQL(&q) != 1) return "";
    std::string rel = q.text(0);
    char c = q.text(1)[0] ? q.text(1)[0] : 'u';
    if (!isSafeRelativePath(rel)) return "";
    // The outputs are written only after every check passes, so on "" they are left untouched.
    if (row) *row = item.row;
    if (cls) *cls = c;
    std::string path = itemPath(mt.get(), rel);
    // The reference moves to the caller; otherwise it is given back when mt goes out of scope.
    if (mtOut) *mtOut = std::move(mt);
    return path;
}

std::string vxFindDirPathByID(const char* id, VXMountRef* mtOut) {
    char cls = 0;
    VXMountRef mt;
    std::string path = vxFindFilePathByFileID2(id, &mt, nullptr, &cls);
    // vxFindFilePathByFileID2 also resolves non-folder rows, so the class is checked here.
    if (path.empty() || cls != 'd') return "";
    if (mtOut) *mtOut = std::move(mt);
    return path;
}

int vxCheckItemId(const char* id) {
    if (id[0] == '.' && id[1] == 'p') {
        int64_t pl;
        if (!parsePlaylistId(id, &pl)) return 0;
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        int64_t n = 0;
        doSqlCount(vxDB, &n, "select count(*) from pls where i=%Ld;", pl);
        return n > 0 ? 1 : 0;
    }
    ItemId item;
    if (!parseVolRowId(id, &item) || (item.kind != 'f' && item.kind != 'd')) return 0;
    VXMountRef mt = findVXMount(item.vol);
    if (!mt) return 0;
    int64_t n = 0;
    // The c%s'd' test matches c='d' for ".d" and c<>'d' for ".f", so an identifier of the wrong
    // kind counts 0.
    doSqlCount(mt->db, &n, "select count(*) from fi where i=%Ld and c%s'd';", item.row,
               item.kind == 'd' ? "=" : "<>");
    return n > 0 ? 1 : 0;
}
