#include "item_record.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "mount.h"
#include "paths.h"
#include "sql.h"
#include "text_checks.h"

namespace {

// The low 21 bits of j are the indexer's flags; bits 21-22 the orientation.
constexpr int64_t kFlagBits = 0x1FFFFF;
constexpr int kOrientationShift = 21;

const char* classOf(const VXSQL& row) {
    const char* c = row.text(kFiC);
    return c[0] ? c : "u";
}

std::string itemId(const VXSQL& row) {
    return vx::format(".%c%xx%Lx%s", row.text(kFiC)[0] == 'd' ? 'd' : 'f', row.u32(kFiV), row.i64(kFiI),
                      row.text(kFiE));
}

// Resolves the row's volume: the caller's when it matches, else a look-up
// whose reference lives in `held`.
VXMount* volumeOf(const VXSQL& row, VXMount* hint, VXMountRef* held) {
    uint32_t vol = row.u32(kFiV);
    if (hint && hint->vol == vol) return hint;
    *held = findVXMount(vol);
    return held->get();
}

// Bytes an upload has on disk so far; -1 when the file cannot be examined.
int64_t uploadedBytes(const VXSQL& row, VXMount* hint) {
    std::string rel = row.text(kFiF);
    if (!isSafeRelativePath(rel)) return -1;
    VXMountRef held;
    VXMount* mt = volumeOf(row, hint, &held);
    if (!mt) return -1;
    std::string path = rel.empty() ? std::string(mt->mntPt) : std::string(mt->mntPt) + "/" + rel;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void putAlbumArt(VXPKT* mp, const VXSQL& row, VXMount* hint) {
    int64_t art = std::strtoll(row.text(kFiPi), nullptr, 10);
    if (art <= 0) {
        mpPutStr(mp, ",\"aa\":\"noart.jpg\"");
        return;
    }
    VXMountRef held;
    VXMount* mt = volumeOf(row, hint, &held);
    if (mt && albumArtAvailable(mt, art))
        mpPutStrFmt(mp, ",\"aa\":\".a%xx%Lx.jpg\"", mt->vol, art);
    else
        mpPutStr(mp, ",\"aa\":\"noartyet.jpg\"");
}

void putProperties(VXPKT* mp, const VXSQL& row, uint32_t detail) {
    mpPutStr(mp, ",\"p\":{");
    bool first = true;
    for (int n = 1; n <= kFiPropertyCount; ++n) {
        if ((detail & kDetailMasked) && (static_cast<uint32_t>(n) & detail)) continue;
        int col = kFiP1 + n - 1;
        if (row.isNull(col) || row.bytes(col) == 0) continue;
        char name[3] = {'p', static_cast<char>(n <= 9 ? '0' + n : 'a' + n - 10), 0};
        mpPutStrFmt(mp, "%s%J:%J", first ? "" : ",", name, row.text(col));
        first = false;
    }
    mpPutUChar(mp, '}');
}

}  // namespace

void putFIItemId(VXPKT* mp, const VXSQL& row) { mpPutStrFmt(mp, "%J", itemId(row).c_str()); }

void putFIItem(VXPKT* mp, const VXSQL& row, uint32_t detail, VXMount* mt) {
    if (detail == 0) {
        mpPutStrFmt(mp, "{\"f\":%J,\"v\":\"%u\",\"i\":", row.text(kFiF), row.u32(kFiV));
        putFIItemId(mp, row);
        mpPutUChar(mp, '}');
        return;
    }
    if (detail == 9) mpPutUChar(mp, '\n');
    const char* cls = classOf(row);
    int64_t j = row.i64(kFiJ);
    mpPutStrFmt(mp, "{\"f\":%J,\"c\":%J,\"s\":%Ld,\"m\":%Ld,\"v\":\"%u\",\"i\":", row.text(kFiF), cls,
                row.i64(kFiS), row.i64(kFiM), row.u32(kFiV));
    putFIItemId(mp, row);
    mpPutStrFmt(mp, ",\"r\":%Ld,\"j\":%Ld,\"o\":%Ld", row.i64(kFiR), j & kFlagBits, (j >> kOrientationShift) & 3);
    if (cls[0] == 'p') {
        int64_t w = uploadedBytes(row, mt);
        if (w >= 0) mpPutStrFmt(mp, ",\"w\":%Ld", w);
    } else if (cls[0] == 'a') {
        putAlbumArt(mp, row, mt);
    }
    if (detail >= 2) {
        if (cls[0] != 'p') putProperties(mp, row, detail);
        if (row.bytes(kFiK) > 0) mpPutStrFmt(mp, ",\"k\":%J", row.text(kFiK));
        if (row.bytes(kFiA) > 0) mpPutStrFmt(mp, ",\"a\":%J", row.text(kFiA));
    }
    mpPutUChar(mp, '}');
}

int albumArtAvailable(VXMount* mt, int64_t art) {
    if (!mt || art == 0) return 0;
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select f from aa where i=%Ld;", art) || vxStepSQL(&q) != 1) return 0;
    int64_t state = q.i64(0) & 15;
    return state >= 1 && state <= 14 ? 1 : 0;
}

int albumArtAvailable(uint32_t vol, int64_t art) {
    if (art == 0) return 0;
    VXMountRef mt = findVXMount(vol);
    return albumArtAvailable(mt.get(), art);
}

double getFIDuration(const VXSQL& row, bool isVideo) {
    const char* text = row.text(isVideo ? kFiP1 : kFiPb);
    char* end = nullptr;
    double d = std::strtod(text, &end);
    if (end == text || !std::isfinite(d) || d <= 0) return 0;
    return d;
}

int checkFIPathJSON(const VXSQL& row) {
    if (row.isNull(kFiF)) return 0;
    const char* f = row.text(kFiF);
    return listablePath(std::string_view(f, static_cast<size_t>(row.bytes(kFiF)))) ? 0 : -1;
}
