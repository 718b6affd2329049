/*
 * Writes the pictures embedded in an audio file to image files, or only checks whether one exists.
 * The file name's extension picks either the ID3v2 reader for MPEG files or the "covr" reader for
 * MP4 files. Both readers feed one CoverWriter, which names each file and counts the writes that
 * succeeded. That count stops the scan when the limit is reached and decides the result.
 * Unsupported picture or file types add a line to messages; a file without a tag returns false
 * silently.
 */
#include "cover_export.h"

#include "picture_file.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>

#include <strings.h>

namespace metapick {
namespace {

enum class Kind { Mpeg, Mp4, Other };

// The kind follows the name, as the server's indexer classifies files.
Kind kindOf(const std::string& path) {
    // The extension is whatever follows the last dot; a path with no dot is Other.
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return Kind::Other;
    const char* ext = path.c_str() + dot + 1;
    if (strcasecmp(ext, "mp3") == 0) return Kind::Mpeg;
    // Matching ignores case, so "Song.M4A" counts as MP4.
    for (const char* mp4 : {"m4a", "m4b", "m4p", "mp4", "3g2"}) {
        if (strcasecmp(ext, mp4) == 0) return Kind::Mp4;
    }
    return Kind::Other;
}

class CoverWriter {
public:
    CoverWriter(const std::string& outBase, long maxCount) : base_(outBase), max_(maxCount) {}

    // True once no further picture should be written.
    bool full() const { return max_ >= 0 && written_ >= (max_ == 0 ? 1 : max_); }
    // Counts only successful writes, so it is also the number the next file name gets.
    int written() const { return written_; }

    void write(const char* extension, const TagLib::ByteVector& bytes) {
        std::string name = base_;
        // With a limit of 1 the file is just base plus extension; otherwise an index is added,
        // e.g. base "cover" with limit 3 gives cover_0.jpg, then cover_1.png.
        if (max_ != 1) name += "_" + std::to_string(written_);
        name += extension;
        // A failed write leaves the count unchanged, so the next picture reuses the same index and
        // the failure never counts toward the limit.
        if (writeFileReplacing(name, bytes.data(), bytes.size())) ++written_;
    }

private:
    std::string base_;
    long max_;
    int written_ = 0;
};

bool exportMpeg(const std::string& path, CoverWriter& writer, long maxCount, std::string& messages) {
    TagLib::FileStream stream(path.c_str(), true);  // read-only: see describeFile
    if (!stream.isOpen()) return false;
    // The final false skips reading the audio properties; only the tag is needed.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    // A file that cannot be opened or has no ID3v2 tag returns false with no message.
    if (!file.isOpen() || !file.hasID3v2Tag()) return false;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList("APIC")) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture) continue;
        // The first picture decides: a back cover or artist photo first means
        // the file has no usable album cover.
        auto type = picture->type();
        // This check runs for every APIC frame: any type other than front cover or "other" ends
        // the scan, but pictures already written still count.
        if (type != TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
            type != TagLib::ID3v2::AttachedPictureFrame::Other)
            break;
        // With a limit of 0, the first acceptable picture is enough to answer true, and nothing is
        // written.
        if (maxCount == 0) return true;
        std::string mime = picture->mimeType().to8Bit(true);
        const char* extension = nullptr;
        // The MIME type alone decides the extension, compared without regard to case; the picture
        // bytes are not inspected.
        if (strcasecmp(mime.c_str(), "image/jpg") == 0 || strcasecmp(mime.c_str(), "image/jpeg") == 0)
            extension = ".jpg";
        else if (strcasecmp(mime.c_str(), "image/png") == 0)
            extension = ".png";
        // An unknown MIME type stops the scan; unlike the MP4 path, later pictures are not tried.
        if (!extension) {
            messages += "Unsupported picture format: " + mime + "\n";
            break;
        }
        writer.write(extension, picture->picture());
        if (writer.full()) break;
    }
    return writer.written() > 0;
}

bool exportMp4(const std::string& path, CoverWriter& writer, long maxCount, std::string& messages) {
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return false;
    TagLib::MP4::File file(&stream, false);
    // The tag is only read from a valid file; otherwise the result is false with no message.
    TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag || !tag->contains("covr")) return false;
    TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    // With a limit of 0, any cover entry answers true, whatever its format.
    if (maxCount == 0) return !covers.isEmpty();
    for (const TagLib::MP4::CoverArt& cover : covers) {
        if (cover.format() == TagLib::MP4::CoverArt::JPEG) {
            writer.write(".jpg", cover.data());
        } else if (cover.format() == TagLib::MP4::CoverArt::PNG) {
            writer.write(".png", cover.data());
        } else {
            // Unknown formats are noted and skipped, and the scan moves on to the next cover.
            messages += "Unsupported Image Type\n";
            continue;
        }
        if (writer.full()) break;
    }
    return writer.written() > 0;
}

}  // namespace

bool exportCovers(const std::string& path, const std::string& outBase, long maxCount, std::string& messages) {
    CoverWriter writer(outBase, maxCount);
    // The kind comes from the name only; an MP4 file named .mp3 goes to the MPEG reader and simply
    // finds no tag.
    switch (kindOf(path)) {
    case Kind::Mpeg:
        return exportMpeg(path, writer, maxCount, messages);
    case Kind::Mp4:
        return exportMp4(path, writer, maxCount, messages);
    case Kind::Other:
        break;
    }
    messages += "Unsupported file type\n";
    return false;
}

}  // namespace metapick
