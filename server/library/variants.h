// Which file answers a request for an item: the item itself, one of its
// derived files (thumbnail, still, converted copy, album picture), or one of
// the web folder's stand-in pictures; with the content type to send and, for
// downloads, the file name to offer.
//
// Pure decisions: the caller reads the item's fi row, supplies the album's
// art state on demand, builds the path (mkTFile for a derived file, the web
// folder for the pictures) and maps the content type to its HTTP constant.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum class VariantFile {
    Refused,   // the variant text is not a plain name: answer "not found"
    Item,      // <mntPt>/<f>
    Derived,   // mkTFile(tdbDir, row, suffix)
    NoArt,     // the web folder's "noart.jpg"
    NoArtYet,  // the web folder's "noartyet.jpg"
};

// The content type to set; Unchanged leaves the framework's choice.
enum class VariantContent { Unchanged, Binary, JPG, MP4, AudioMP4 };

struct VariantRequest {
    char cls = 'u';              // class letter of the row ('u' when empty)
    std::string_view ext;        // the row's extension, ".mp3"
    uint32_t j = 0;              // the row's flag bits
    std::string_view pi;         // audio: the album's aa row number, "" for none
    std::string_view variant;    // the parameter t; empty for none
    bool download = false;       // the parameter b was a non-zero number
    std::string_view file;       // the row's f: path relative to the mount point
    // The art state (low 4 bits of aa.f) of an aa row, or nothing when there
    // is no such row. Asked only for the album-picture variant of audio.
    std::function<std::optional<uint32_t>(int64_t aaRow)> albumArtState;
};

struct VariantChoice {
    VariantFile file = VariantFile::Item;
    std::string suffix;        // for Derived
    bool albumRow = false;     // Derived from the aa row (aaRow), not the item's row
    int64_t aaRow = 0;
    VariantContent content = VariantContent::Unchanged;
    std::string downloadExt;   // ".mp4" when a derived file is offered for download
    std::string disposition;   // "\"Holiday.mp4\"" for downloads, else empty
    // Request flag 2: the file comes from the web folder.
    bool webFolder() const { return file == VariantFile::NoArt || file == VariantFile::NoArtYet; }
};

// The file for a ".f" item request.
VariantChoice chooseItemVariant(const VariantRequest& req);

// The file for an ".a" album request, from the art state of aa row aaRow:
// its picture ("m.jpg" of that row) when it has one, else "noart.jpg". An
// album the art service has nothing for (state 15) has no picture either.
VariantChoice chooseAlbumPicture(int64_t aaRow, uint32_t artState);

// The name offered for a download: fileName (its part after the last '/')
// cut before its first '.' and given ext when ext is not empty; at most 240
// bytes of name and 254 in all, not splitting a UTF-8 character; quotes,
// backslashes and control bytes removed so the name cannot break out of its
// header. Returns the name in double quotes, or "" when nothing is left.
std::string downloadDisposition(std::string_view fileName, std::string_view ext);
