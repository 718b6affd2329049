/*
 * Decides, without touching files or the database, which file answers an item or album request.
 * chooseItemVariant refuses a variant that is not a short plain id, picks a file by class letter
 * and the variant's first letter, then sets the download extension and the quoted name through
 * downloadDisposition, which strips header-breaking bytes with headerSafe. The album's art state
 * is read only through the request's callback, and hasPicture judges it for both item and album
 * requests.
 */
#include "variants.h"

#include <cstdlib>

#include "item_id.h"
#include "utf8.h"

namespace {

// Converted-copy bits of j: the source file itself serves as that size.
constexpr uint32_t kSmallIsSource = 0x4;
constexpr uint32_t kMediumIsSource = 0x40;
constexpr uint32_t kLargeIsSource = 0x400;
constexpr uint32_t kAudioCopyMade = 0x8000;

constexpr uint32_t kArtNone = 0;
constexpr uint32_t kArtServiceHasNone = 15;

// The variant becomes part of a file name: a plain short name only, so it can
// never reach another folder.
constexpr size_t kMaxVariant = 32;

// Only the low four bits count, and both 0 and 15 mean no picture: 0x13 gives true, while 0x1F
// (low bits 15) gives false.
bool hasPicture(uint32_t artState) {
    uint32_t s = artState & 0xF;
    return s != kArtNone && s != kArtServiceHasNone;
}

std::string headerSafe(std::string_view s) {
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') continue;
        out += c;
    }
    return out;
}

// Accepts only a whole positive decimal: "42" gives 42, while "", "4x" or "-3" give 0, which the
// caller treats as no album row.
int64_t albumRowOf(std::string_view pi) {
    std::string text(pi);
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    return (text.empty() || *end || n <= 0) ? 0 : n;
}

}  // namespace

std::string downloadDisposition(std::string_view fileName, std::string_view ext) {
    constexpr size_t kMaxBase = 240;
    constexpr size_t kMaxName = 254;
    // Example: "a/b/Holiday.old.mov" with ".mp4" keeps "Holiday.old.mov", cuts it at its first '.'
    // to "Holiday", and returns "\"Holiday.mp4\"".
    size_t slash = fileName.rfind('/');
    std::string_view raw = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    if (raw.empty()) return {};
    std::string name = headerSafe(raw);
    std::string cleanExt = headerSafe(ext);
    std::string offered;
    // Without an extension the whole cleaned name, dots included, is kept, cut to 254 bytes.
    if (cleanExt.empty()) {
        offered = std::string(vx::utf8Head(name, kMaxName));
    } else {
        std::string_view base = name;
        base = vx::utf8Head(base.substr(0, base.find('.')), kMaxBase);
        offered = std::string(vx::utf8Head(std::string(base) + cleanExt, kMaxName));
    }
    return offered.empty() ? std::string() : "\"" + offered + "\"";
}

VariantChoice chooseItemVariant(const VariantRequest& req) {
    VariantChoice c;
    const char cls = req.cls ? req.cls : 'u';
    const std::string_view t = req.variant;
    // Checked before any choice, so a refused variant never becomes part of a suffix.
    if (!t.empty() && (t.size() > kMaxVariant || !validateId(t))) {
        c.file = VariantFile::Refused;
        return c;
    }
    c.content = req.download ? VariantContent::Binary : VariantContent::Unchanged;
    auto unlessDownload = [&](VariantContent type) {
        if (!req.download) c.content = type;
    };
    auto derived = [&](std::string suffix) {
        c.file = VariantFile::Derived;
        c.suffix = std::move(suffix);
    };

    if (!t.empty() && cls == 'i') {
        derived(std::string(t) + ".jpg");
    } else if (!t.empty() && cls == 'v') {
        if (t[0] == 't' || t[0] == 'p' || t[0] == 'q') {
            derived(std::string(t) + ".jpg");
            unlessDownload(VariantContent::JPG);
        } else if (t[0] == 's') {
            // A set bit means the source file already serves as that size, so the item itself is
            // sent. Any other 's' variant gets bit 0 and always uses the derived ".mp4".
            uint32_t sourceBit = t == "ss" ? kSmallIsSource
                               : t == "sm" ? kMediumIsSource
                               : t == "sl" ? kLargeIsSource
                                           : 0;
            if (!(req.j & sourceBit)) derived(std::string(t) + ".mp4");
            unlessDownload(VariantContent::MP4);
        }
    } else if (!t.empty() && cls == 'a') {
        if (t[0] == 's') {
            if (req.j & kAudioCopyMade) {
                derived("sa.m4a");
                c.content = VariantContent::AudioMP4;
            }
        } else if (t[0] == 'a') {
            // A bad pi gives row 0, so the callback is not asked and the answer is "noart.jpg".
            int64_t aaRow = albumRowOf(req.pi);
            std::optional<uint32_t> state;
            if (aaRow && req.albumArtState) state = req.albumArtState(aaRow);
            if (!state) {
                c.file = VariantFile::NoArt;
            } else if (!hasPicture(*state)) {
                c.file = VariantFile::NoArtYet;
            } else {
                derived("m.jpg");
                c.albumRow = true;
                c.aaRow = aaRow;
            }
            // Set even for downloads, replacing Binary.
            c.content = VariantContent::JPG;
        }
    }

    if (c.file == VariantFile::Derived) {
        // Every derived suffix chosen above has a '.', so "sa.m4a" gives ".m4a".
        c.downloadExt = c.suffix.substr(c.suffix.rfind('.'));
    } else if (c.webFolder()) {
        // A stand-in picture offered under the song's own extension would be mislabelled.
        c.downloadExt = ".jpg";
    } else if (cls == 'a' && req.ext == ".mp4" && !req.download) {
        // Reached when an audio row is sent as the item itself.
        c.content = VariantContent::AudioMP4;
    }
    // With no downloadExt, the item's own name is offered in full.
    if (req.download) c.disposition = downloadDisposition(req.file, c.downloadExt);
    return c;
}

// Same picture test as the audio variant, but a missing picture always gives NoArt, never
// NoArtYet.
VariantChoice chooseAlbumPicture(int64_t aaRow, uint32_t artState) {
    VariantChoice c;
    c.content = VariantContent::JPG;
    if (hasPicture(artState)) {
        c.file = VariantFile::Derived;
        c.suffix = "m.jpg";
        c.albumRow = true;
        c.aaRow = aaRow;
    } else {
        c.file = VariantFile::NoArt;
    }
    return c;
}
