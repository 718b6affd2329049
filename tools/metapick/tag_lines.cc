/*
 * Turns one audio file into the "key: value" lines of tag mode. TagLib opens the file read-only
 * and supplies the generic tag and audio properties; readExtraFields then picks one reader by the
 * file's dynamic type to collect what the generic tag lacks (album artist, disc numbers,
 * compilation, cover, ALAC). describeFile prints the tag lines, then the property lines, then the
 * cover line, each value passed through lineValue by addLine.
 */
#include "tag_lines.h"

#include "name_case.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstdio>

namespace metapick {
namespace {

// What the basic tag interface does not carry; each format keeps it in its
// own frames or items.
struct ExtraFields {
    std::string albumArtist;
    unsigned disc = 0;
    unsigned totalDiscs = 0;
    bool compilation = false;
    bool picture = false;
    bool alac = false;
};

// to8Bit(true) converts to UTF-8 rather than Latin-1.
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// Leading decimal digits after optional blanks; 0 when there are none.
unsigned leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    unsigned long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Values beyond 4294967295 give 0 instead of wrapping; "  7/12" gives 7 and "x7" gives 0.
        if (value > 0xFFFFFFFFul) return 0;
    }
    return static_cast<unsigned>(value);
}

// "2/3" gives disc 2 of 3; "2" gives disc 2 and leaves the total alone.
void readDiscText(const std::string& text, ExtraFields& extra) {
    extra.disc = leadingNumber(text);
    size_t slash = text.find('/');
    // A total is only read after a slash, so "2/" sets it to 0 while "2" keeps whatever was there.
    if (slash != std::string::npos) extra.totalDiscs = leadingNumber(std::string_view(text).substr(slash + 1));
}

// Only a leading non-zero number counts: "1" is true, while "0", "yes" and "" are false.
bool truthy(const std::string& text) { return leadingNumber(text) != 0; }

std::string firstFrameText(const TagLib::ID3v2::Tag& tag, const char* id) {
    const TagLib::ID3v2::FrameList& frames = tag.frameList(id);
    // Only the first frame with this id is read; duplicates are ignored.
    return frames.isEmpty() ? std::string() : utf8(frames.front()->toString());
}

void readId3v2(TagLib::ID3v2::Tag* tag, ExtraFields& extra) {
    if (!tag) return;
    extra.albumArtist = firstFrameText(*tag, "TPE2");
    readDiscText(firstFrameText(*tag, "TPOS"), extra);
    std::string compilation = firstFrameText(*tag, "TCMP");
    if (compilation.empty()) {
        // Some taggers (ffmpeg among them) keep the flag in a user text frame.
        for (const char* name : {"TCMP", "COMPILATION"}) {
            if (auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, name)) {
                TagLib::StringList fields = frame->fieldList();
                // A user text frame's field list starts with its description, so index 1 is the
                // first value.
                if (fields.size() > 1) compilation = utf8(fields[1]);
                // The first frame found ends the search even when it has no value.
                break;
            }
        }
    }
    extra.compilation = truthy(compilation);
    // Cover presence is just whether any APIC frame exists, whatever its picture type.
    extra.picture = !tag->frameList("APIC").isEmpty();
}

void readMp4(TagLib::MP4::File& file, ExtraFields& extra) {
    // The codec is read before the tag check so a tagless MP4 still reports ALAC.
    if (auto* props = file.audioProperties()) extra.alac = props->codec() == TagLib::MP4::Properties::ALAC;
    TagLib::MP4::Tag* tag = file.tag();
    if (!tag) return;
    if (tag->contains("aART")) {
        TagLib::StringList names = tag->item("aART").toStringList();
        if (!names.isEmpty()) extra.albumArtist = utf8(names.front());
    }
    if (tag->contains("disk")) {
        TagLib::MP4::Item::IntPair disk = tag->item("disk").toIntPair();
        // A zero or negative disc or total becomes 0, the unknown value.
        extra.disc = disk.first > 0 ? static_cast<unsigned>(disk.first) : 0;
        extra.totalDiscs = disk.second > 0 ? static_cast<unsigned>(disk.second) : 0;
    }
    if (tag->contains("cpil")) extra.compilation = tag->item("cpil").toBool();
    if (tag->contains("covr")) extra.picture = !tag->item("covr").toCoverArtList().isEmpty();
}

std::string firstField(const TagLib::Ogg::FieldListMap& fields, const char* name) {
    auto it = fields.find(name);
    if (it == fields.end() || it->second.isEmpty()) return {};
    return utf8(it->second.front());
}

void readXiph(TagLib::Ogg::XiphComment* comment, ExtraFields& extra) {
    if (!comment) return;
    const TagLib::Ogg::FieldListMap& fields = comment->fieldListMap();
    extra.albumArtist = firstField(fields, "ALBUMARTIST");
    if (extra.albumArtist.empty()) extra.albumArtist = firstField(fields, "ALBUM ARTIST");
    readDiscText(firstField(fields, "DISCNUMBER"), extra);
    // A separate total field overrides any total taken from "2/3" in DISCNUMBER; DISCTOTAL wins
    // over TOTALDISCS.
    for (const char* name : {"DISCTOTAL", "TOTALDISCS"}) {
        std::string total = firstField(fields, name);
        if (!total.empty()) {
            extra.totalDiscs = leadingNumber(total);
            break;
        }
    }
    extra.compilation = truthy(firstField(fields, "COMPILATION"));
    // Keeps a cover already found in the FLAC picture blocks by readExtraFields.
    extra.picture = extra.picture || !comment->pictureList().isEmpty();
}

// Formats without a reader above still map their frames onto common names.
void readPropertyMap(TagLib::File& file, ExtraFields& extra) {
    // The property map carries no picture or codec, so picture and alac stay false here.
    TagLib::PropertyMap map = file.properties();
    auto first = [&map](const char* name) {
        auto it = map.find(name);
        return it == map.end() || it->second.isEmpty() ? std::string() : utf8(it->second.front());
    };
    extra.albumArtist = first("ALBUMARTIST");
    readDiscText(first("DISCNUMBER"), extra);
    std::string total = first("DISCTOTAL");
    if (!total.empty()) extra.totalDiscs = leadingNumber(total);
    extra.compilation = truthy(first("COMPILATION"));
}

ExtraFields readExtraFields(TagLib::File* file) {
    ExtraFields extra;
    // Only the first matching branch runs. An MP3 without an ID3v2 tag gets null here and keeps
    // all defaults; WAV and AIFF without one fall through to the property map.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        readId3v2(mpeg->ID3v2Tag(false), extra);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        readMp4(*mp4, extra);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        extra.picture = !flac->pictureList().isEmpty();
        readXiph(flac->xiphComment(false), extra);
    } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
        readXiph(xiph, extra);  // Ogg Vorbis, Opus, Speex, Ogg FLAC
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file); wav && wav->hasID3v2Tag()) {
        readId3v2(wav->ID3v2Tag(), extra);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file); aiff && aiff->hasID3v2Tag()) {
        readId3v2(aiff->tag(), extra);
    } else {
        readPropertyMap(*file, extra);
    }
    return extra;
}

void addLine(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += ": ";
    out += lineValue(value);
    out += '\n';
}

void addLine(std::string& out, const char* key, unsigned long value) {
    addLine(out, key, std::to_string(value));
}

}  // namespace

std::string describeFile(const std::string& path) {
    // Read-only: a file opened for writing tells every folder watcher it
    // changed when it is closed, and the watcher asks for a new indexing.
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return {};
    // Audio properties are read at Average accuracy; the stream is only borrowed and outlives ref
    // because it is declared before it.
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    if (ref.isNull()) return {};

    std::string out;
    TagLib::Tag* tag = ref.tag();
    ExtraFields extra = readExtraFields(ref.file());
    if (tag) {
        addLine(out, "title", utf8(tag->title()));
        // The artist is cleaned before capitalising, so a line break becomes a blank that ends a
        // word.
        addLine(out, "artist", normaliseName(lineValue(utf8(tag->artist()))));
        addLine(out, "album artist", normaliseName(lineValue(extra.albumArtist)));
        addLine(out, "album", utf8(tag->album()));
        // Year and track print 0 when the tag has none.
        addLine(out, "year", tag->year());
        addLine(out, "comment", utf8(tag->comment()));
        addLine(out, "track", tag->track());
        addLine(out, "genre", utf8(tag->genre()));
        addLine(out, "disc", extra.disc);
        addLine(out, "totaldisc", extra.totalDiscs);
        addLine(out, "compilation", extra.compilation ? 1 : 0);
    }
    if (TagLib::AudioProperties* props = ref.audioProperties()) {
        addLine(out, "bitrate", std::to_string(props->bitrate()));
        addLine(out, "sample rate", std::to_string(props->sampleRate()));
        addLine(out, "channels", std::to_string(props->channels()));
        int seconds = props->lengthInSeconds();
        char length[32];
        // 185 seconds prints as "3:05".
        std::snprintf(length, sizeof length, "%i:%02i", seconds / 60, seconds % 60);
        addLine(out, "length", length);
        // The alac line comes only with audio properties and the cover line only with a tag, so a
        // file may get either without the other.
        out += extra.alac ? "alac: 1\n" : "alac: 0\n";
    }
    if (tag) out += extra.picture ? "cover: yes\n" : "cover: no\n";
    return out;
}

}  // namespace metapick
