#include "item_record.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mount.h"
#include "paths.h"
#include "sql.h"
#include "text_checks.h"

namespace {

// The low 21 bits of j are the indexer's flags; bits 21-22 the orientation.
constexpr int64_t kFlagBits = 0x1FFFFF;
constexpr int kOrientationShift = 21;

// Records are written with plain appends: a big listing writes ten numbers
// and strings for each of thousands of rows.
void putInt(std::string& out, int64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}
void putHex(std::string& out, uint64_t n) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n, 16).ptr);
}
// A JSON string; text of plain printable ASCII (most names) is copied whole.
void putJson(std::string& out, std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return vx::appendJsonString(out, text);
    out += '"';
    out += text;
    out += '"';
}
void putText(std::string& out, const VXSQL& row, int col) {
    putJson(out, std::string_view(row.text(col), static_cast<size_t>(row.bytes(col))));
}

const char* classOf(const VXSQL& row) {
    const char* c = row.text(kFiC);
    return c[0] ? c : "u";
}

void putId(std::string& out, const VXSQL& row) {
    out += row.text(kFiC)[0] == 'd' ? "\".d" : "\".f";
    putHex(out, row.u32(kFiV));
    out += 'x';
    putHex(out, static_cast<uint64_t>(row.i64(kFiI)));
    // The extension is the file's own text: escaped like any other, and the
    // closing quote of the id is the one its JSON string ends with.
    size_t at = out.size();
    putText(out, row, kFiE);
    out.erase(at, 1);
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
    VXMountRef held;
    VXMount* mt = volumeOf(row, hint, &held);
    if (!mt) return -1;
    // The bytes gather in the upload's partial file until the last piece.
    struct stat st;
    if (::stat(partialUploadPath(mt->mntPt, row.i64(kFiI)).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void putProperties(std::string& out, const VXSQL& row, uint32_t detail) {
    out += ",\"p\":{";
    bool first = true;
    for (int n = 1; n <= kFiPropertyCount; ++n) {
        if ((detail & kDetailMasked) && (static_cast<uint32_t>(n) & detail)) continue;
        int col = kFiP1 + n - 1;
        if (row.isNull(col) || row.bytes(col) == 0) continue;
        out += first ? "\"p" : ",\"p";
        out += static_cast<char>(n <= 9 ? '0' + n : 'a' + n - 10);
        out += "\":";
        putText(out, row, col);
        first = false;
    }
    out += '}';
}

}  // namespace

const char* fiColumns(uint32_t detail) {
    if (detail >= 2) return "*";
    // i v f e s m b c k a r, p1..ph, pi (album art row), pj..pp, j
    return "i,v,f,e,s,m,null,c,null,null,r,null,null,null,null,null,null,null,null,null,null,null,null,null,"
           "null,null,null,null,pi,null,null,null,null,null,null,null,j";
}

void putFIItemId(VXPKT* mp, const VXSQL& row) { putId(mp->data, row); }

void putFIItem(VXPKT* mp, const VXSQL& row, uint32_t detail, VXMount* mt) {
    ItemRecordWriter writer(mt);
    writer.put(mp, row, detail);
}

int ItemRecordWriter::artAvailable(int64_t art) {
    if (!mt_ || art == 0) return 0;
    if (!art_.stmt && vxBeginSQL(&art_, mt_->db, "select f from aa where i=?1;") != 0) return 0;
    art_.bindInt64(1, art);
    int found = vxStepSQL(&art_);
    int64_t state = found == 1 ? art_.i64(0) & 15 : 0;
    art_.reset();
    return state >= 1 && state <= 14 ? 1 : 0;
}

void ItemRecordWriter::put(VXPKT* mp, const VXSQL& row, uint32_t detail) {
    std::string& out = mp->data;
    if (detail == 0) {
        out += "{\"f\":";
        putText(out, row, kFiF);
        out += ",\"v\":\"";
        putInt(out, row.u32(kFiV));
        out += "\",\"i\":";
        putId(out, row);
        out += '}';
        return;
    }
    if (detail == 9) out += '\n';
    const char* cls = classOf(row);
    int64_t j = row.i64(kFiJ);
    out += "{\"f\":";
    putText(out, row, kFiF);
    out += ",\"c\":";
    putJson(out, cls);
    out += ",\"s\":";
    putInt(out, row.i64(kFiS));
    out += ",\"m\":";
    putInt(out, row.i64(kFiM));
    out += ",\"v\":\"";
    putInt(out, row.u32(kFiV));
    out += "\",\"i\":";
    putId(out, row);
    out += ",\"r\":";
    putInt(out, row.i64(kFiR));
    out += ",\"j\":";
    putInt(out, j & kFlagBits);
    out += ",\"o\":";
    putInt(out, (j >> kOrientationShift) & 3);
    if (cls[0] == 'p') {
        int64_t w = uploadedBytes(row, mt_);
        if (w >= 0) {
            out += ",\"w\":";
            putInt(out, w);
        }
    } else if (cls[0] == 'a') {
        int64_t art = std::strtoll(row.text(kFiPi), nullptr, 10);
        int available = 0;
        if (art > 0) {
            uint32_t vol = row.u32(kFiV);
            available = mt_ && mt_->vol == vol ? artAvailable(art) : albumArtAvailable(vol, art);
        }
        if (art <= 0) {
            out += ",\"aa\":\"noart.jpg\"";
        } else if (available) {
            out += ",\"aa\":\".a";
            putHex(out, row.u32(kFiV));
            out += 'x';
            putHex(out, static_cast<uint64_t>(art));
            out += ".jpg\"";
        } else {
            out += ",\"aa\":\"noartyet.jpg\"";
        }
    }
    if (detail >= 2) {
        if (cls[0] != 'p') putProperties(out, row, detail);
        if (row.bytes(kFiK) > 0) {
            out += ",\"k\":";
            putText(out, row, kFiK);
        }
        if (row.bytes(kFiA) > 0) {
            out += ",\"a\":";
            putText(out, row, kFiA);
        }
    }
    out += '}';
}

int albumArtAvailable(VXMount* mt, int64_t art) {
    ItemRecordWriter writer(mt);
    return writer.artAvailable(art);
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
