#include "photo_lines.h"

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <sys/stat.h>

#include "utf8.h"

namespace photoinfo {
namespace {

using Exiv2::ExifData;
using Finder = ExifData::const_iterator (*)(const ExifData&);

constexpr size_t kMaxValueBytes = 127;

// The labels read through exiv2's own look-ups, which also know where each
// maker keeps the value in its maker notes; a later finder is asked only
// when the earlier ones found nothing.
struct Field {
    const char* label;
    std::initializer_list<Finder> finders;
    bool filmEquivalent = false;  // add the 35 mm figure when the camera gives it
};

const Field kCameraFields[] = {
    {"Camera make", {Exiv2::make}},
    {"Camera model", {Exiv2::model}},
};

const Field kExposureFields[] = {
    {"Exposure time", {Exiv2::exposureTime, Exiv2::shutterSpeedValue}},
    {"Aperture", {Exiv2::fNumber, Exiv2::apertureValue}},
    {"Exposure bias", {Exiv2::exposureBiasValue}},
    {"Flash", {Exiv2::flash}},
    {"Flash bias", {Exiv2::flashBias}},
    {"Focal length", {Exiv2::focalLength}, true},
    {"Subject distance", {Exiv2::subjectDistance}},
    {"ISO speed", {Exiv2::isoSpeed}},
    {"Exposure mode", {Exiv2::exposureMode}},
    {"Metering mode", {Exiv2::meteringMode}},
    {"Macro mode", {Exiv2::macroMode}},
    {"Image quality", {Exiv2::imageQuality}},
    {"White balance", {Exiv2::whiteBalance}},
};

ExifData::const_iterator findKey(const ExifData& exif, const char* key) {
    return exif.findKey(Exiv2::ExifKey(key));
}

void addLine(std::string& out, const char* label, const std::string& value) {
    std::string text = lineValue(value);
    if (text.empty()) return;
    out += label;
    out += " : ";
    out += text;
    out += '\n';
}

// exiv2's reading of the value ("1/125 s", "F5.6", "No flash"). A value
// that does not fit its tag's type makes the printer throw: no line then.
std::string interpreted(const ExifData& exif, ExifData::const_iterator it) {
    try {
        return it == exif.end() ? std::string() : it->print(&exif);
    } catch (const std::exception&) {
        return {};
    }
}

void addField(std::string& out, const ExifData& exif, const Field& field) {
    for (Finder find : field.finders) {
        std::string value = interpreted(exif, find(exif));
        if (lineValue(value).empty()) continue;
        if (field.filmEquivalent) {
            auto film = findKey(exif, "Exif.Photo.FocalLengthIn35mmFilm");
            if (film != exif.end() && film->count() > 0 && film->toLong() > 0)
                value += " (35 mm equivalent: " + interpreted(exif, film) + ")";
        }
        addLine(out, field.label, value);
        return;
    }
}

// When the picture was taken; the time it was stored is the fallback. Kept
// in EXIF's own "YYYY:MM:DD HH:MM:SS" form, which the indexer parses.
void addTimestamp(std::string& out, const ExifData& exif) {
    for (const char* key :
         {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal", "Exif.Image.DateTime"}) {
        auto it = findKey(exif, key);
        if (it == exif.end()) continue;
        std::string value = lineValue(it->toString());
        if (value.empty()) continue;
        addLine(out, "Image timestamp", value);
        return;
    }
}

// Degrees, minutes and seconds as decimal degrees ("48.858233"): exact to
// about 0.1 m, where exiv2's own text rounds to whole seconds (30 m).
std::string decimalDegrees(const Exiv2::Value& value) {
    if (value.count() != 3) return {};
    double degrees = 0;
    double unit = 1;
    for (long i = 0; i < 3; ++i, unit *= 60) {
        Exiv2::Rational r = value.toRational(i);
        if (r.second == 0 || r.first < 0 || r.second < 0) return {};
        degrees += static_cast<double>(r.first) / r.second / unit;
    }
    if (degrees > 180) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", degrees);
    return text;
}

void addGps(std::string& out, const ExifData& exif) {
    struct GpsField {
        const char* label;
        const char* key;
        bool degrees;
    };
    // "longtitude" is how the indexer's map spells it.
    static const GpsField kGps[] = {
        {"GPS latitude ref", "Exif.GPSInfo.GPSLatitudeRef", false},
        {"GPS latitude", "Exif.GPSInfo.GPSLatitude", true},
        {"GPS longtitude ref", "Exif.GPSInfo.GPSLongitudeRef", false},
        {"GPS longtitude", "Exif.GPSInfo.GPSLongitude", true},
        {"GPS altitude ref", "Exif.GPSInfo.GPSAltitudeRef", false},
        {"GPS altitude", "Exif.GPSInfo.GPSAltitude", false},
        {"GPS timestamp", "Exif.GPSInfo.GPSTimeStamp", false},
    };
    for (const GpsField& f : kGps) {
        auto it = findKey(exif, f.key);
        if (it == exif.end()) continue;
        addLine(out, f.label, f.degrees ? decimalDegrees(it->value()) : interpreted(exif, it));
    }
}

// EXIF orientations 1, 6, 3, 8 (upright, turned right, upside down, turned
// left) as the quarter turns 0-3 the indexer stores. Mirrored ones get no line.
void addOrientation(std::string& out, const ExifData& exif) {
    auto it = Exiv2::orientation(exif);
    if (it == exif.end() || it->count() == 0) return;
    const char* turns = nullptr;
    switch (it->toLong()) {
        case 1: turns = "0"; break;
        case 6: turns = "1"; break;
        case 3: turns = "2"; break;
        case 8: turns = "3"; break;
        default: return;
    }
    addLine(out, "Image orientation", turns);
}

std::string describe(Exiv2::Image& image) {
    std::string out;
    const int width = image.pixelWidth(), height = image.pixelHeight();
    if (width > 0 && height > 0)
        addLine(out, "Image size", std::to_string(width) + " x " + std::to_string(height));
    const ExifData& exif = image.exifData();
    for (const Field& f : kCameraFields) addField(out, exif, f);
    addTimestamp(out, exif);
    for (const Field& f : kExposureFields) addField(out, exif, f);
    addGps(out, exif);
    addOrientation(out, exif);
    return out;
}

}  // namespace

std::string lineValue(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out.erase(0, first);
    vx::cutUtf8(out, kMaxValueBytes);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::optional<std::string> describePhoto(const std::string& path) {
    // Only regular files: a FIFO would hold the reader for ever.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return std::nullopt;
        // exiv2 also reads the tags of video files; those are no photos.
        if (image->mimeType().rfind("video/", 0) == 0) return std::nullopt;
        image->readMetadata();
        std::string lines = describe(*image);
        if (lines.empty() && image->exifData().empty()) return std::nullopt;
        return lines;
    } catch (const std::exception&) {
        // Exiv2::AnyError: no picture (code 11), unreadable, or broken data.
        return std::nullopt;
    }
}

}  // namespace photoinfo
