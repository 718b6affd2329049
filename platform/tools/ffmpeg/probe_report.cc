/*
 * Turns ffprobe's JSON for one input into the text an older ffmpeg printed for a probe: an Input
 * line, a Duration line, one line per stream and a MediaCap line. appendProbeReport parses the
 * JSON and runs appendReport into a private string. appendReport calls appendDuration,
 * appendStream and mediaCapability, and stream lines go through appendVideo or appendAudio. Every
 * value from the file is filtered by safeWord or printable, and every number is range-checked
 * before it is printed.
 */
#include "probe_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <json/json.h>
#include <memory>

#include "mp4_boxes.h"

namespace fffront {

namespace {

// Codec names where this build's word differs from ffprobe's.
struct CodecWord {
    const char* probe;
    const char* word;
};
// ffprobe reports AAC as "aac"; the report names it "libfaad".
constexpr CodecWord kCodecWords[] = {
    {"aac", "libfaad"},
};

void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length even when the text is cut off, so it is clamped to the 511
    // characters buf holds before its terminator; a negative result appends nothing.
    if (n > 0) out->append(buf, std::min<size_t>(n, sizeof buf - 1));
}

// A word from the file (codec, pixel format, layout): letters, digits and
// "_.-" only, at most 31 characters; empty when nothing usable is left.
std::string safeWord(const std::string& in, size_t max = 31) {
    std::string out;
    for (char c : in) {
        // Characters outside the set are dropped rather than ending the word, so "yuv420p (tv)"
        // becomes "yuv420ptv".
        if (out.size() >= max) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-')
            out += c;
    }
    return out;
}

// Text shown to people only (file name, error text): no line breaks or
// other control bytes.
std::string printable(const std::string& in) {
    std::string out = in;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::string codecWord(const std::string& codec) {
    std::string w = safeWord(codec);
    for (const auto& m : kCodecWords)
        if (w == m.probe) return m.word;
    // Example: an empty or wholly filtered codec name prints as "none".
    return w.empty() ? "none" : w;
}

// "30000/1001" -> 29.97; 0 for "0/0" or anything unreadable.
double rational(const Json::Value& v) {
    if (!v.isString()) return 0;
    const std::string s = v.asString();
    char* end = nullptr;
    double num = std::strtod(s.c_str(), &end);
    // A plain number such as "25" has no slash and gives 0, as do zero or negative parts.
    if (end == s.c_str() || *end != '/') return 0;
    double den = std::strtod(end + 1, nullptr);
    if (!(den > 0) || !(num > 0) || !std::isfinite(num / den)) return 0;
    return num / den;
}

// ffprobe gives most numbers as strings.
bool number(const Json::Value& v, double* out) {
    if (v.isNumeric()) {
        *out = v.asDouble();
        return std::isfinite(*out);
    }
    if (!v.isString()) return false;
    const std::string s = v.asString();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // Leading digits are enough: "48000 Hz" reads as 48000.
    if (end == s.c_str() || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

long long kbps(const Json::Value& v) {
    double d = 0;
    if (!number(v, &d) || d <= 0 || d > 1e15) return 0;
    // Bits per second become whole kilobits, truncated, so 128999 gives 128. 0 stands for no rate,
    // and callers print nothing for it.
    return static_cast<long long>(d / 1000);
}

// The old build's way of printing rates: two decimals when needed, whole
// numbers, and thousands as "k" (a 90000 time base is "90k").
void appendRate(std::string* out, double d, const char* postfix) {
    if (!(d > 0) || d > 1e12) return;
    // Hundredths decide the form. 29.97 gives 2997, not a multiple of 100, so "29.97". 25 gives
    // 2500, so "25". 90000 gives 9000000, a multiple of 100000, so "90k".
    unsigned long long v = std::llround(d * 100);
    if (v % 100)
        appendf(out, ", %3.2f %s", d, postfix);
    else if (v % (100 * 1000))
        appendf(out, ", %1.0f %s", d, postfix);
    else
        appendf(out, ", %1.0fk %s", d / 1000, postfix);
}

bool interlaced(const std::string& fieldOrder) {
    return fieldOrder == "tt" || fieldOrder == "bb" || fieldOrder == "tb" || fieldOrder == "bt";
}

bool isAttachedPicture(const Json::Value& st) {
    return st["disposition"]["attached_pic"].asInt() != 0;
}

void appendVideo(std::string* out, const Json::Value& st) {
    std::string pix = safeWord(st["pix_fmt"].asString());
    appendf(out, "%s, %s", codecWord(st["codec_name"].asString()).c_str(),
            pix.empty() ? "none" : pix.c_str());
    int w = st["width"].asInt(), h = st["height"].asInt();
    if (w > 0 && h > 0) {
        appendf(out, ", %dx%d", w, h);
        int sn = 0, sd = 0, dn = 0, dd = 0;
        if (std::sscanf(st["sample_aspect_ratio"].asString().c_str(), "%d:%d", &sn, &sd) == 2 &&
            std::sscanf(st["display_aspect_ratio"].asString().c_str(), "%d:%d", &dn, &dd) == 2 &&
            sn > 0 && sd > 0 && dn > 0 && dd > 0)
            appendf(out, " [PAR %d:%d DAR %d:%d]", sn, sd, dn, dd);
    }
    if (long long k = kbps(st["bit_rate"])) appendf(out, ", %lld kb/s", k);
    appendRate(out, rational(st["avg_frame_rate"]), "fps");
    double tbr = rational(st["r_frame_rate"]);
    appendRate(out, tbr, "tbr");
    double tb = rational(st["time_base"]);
    // time_base "1/90000" gives 90000 ticks a second, printed as "90k tbn".
    if (tb > 0) appendRate(out, 1 / tb, "tbn");
    // Interlaced field orders double the codec rate: 25 tbr with field_order "tt" prints 50 tbc.
    appendRate(out, interlaced(st["field_order"].asString()) ? 2 * tbr : tbr, "tbc");
}

void appendAudio(std::string* out, const Json::Value& st) {
    out->append(codecWord(st["codec_name"].asString()));
    double rate = 0;
    if (number(st["sample_rate"], &rate) && rate > 0 && rate < 1e7)
        appendf(out, ", %d Hz", static_cast<int>(rate));
    int channels = st["channels"].asInt();
    std::string layout = st["channel_layout"].asString();
    // A layout such as "5.1(side)" keeps only "5.1"; mono and stereo are named from the channel
    // count before the layout is used.
    layout = safeWord(layout.substr(0, layout.find('(')));
    if (channels == 1)
        out->append(", mono");
    else if (channels == 2)
        out->append(", stereo");
    else if (!layout.empty())
        appendf(out, ", %s", layout.c_str());
    else if (channels > 0)
        appendf(out, ", %d channels", channels);
    std::string fmt = safeWord(st["sample_fmt"].asString());
    // "fltp" prints as "flt", and "s16p" as "s16".
    if (fmt.size() > 1 && fmt.back() == 'p') fmt.pop_back();  // planar or not, same bits
    if (!fmt.empty()) appendf(out, ", %s", fmt.c_str());
    if (long long k = kbps(st["bit_rate"])) appendf(out, ", %lld kb/s", k);
}

const char* kindWord(const Json::Value& st) {
    const std::string type = st["codec_type"].asString();
    if (type == "video") return isAttachedPicture(st) ? "Attachment" : "Video";
    if (type == "audio") return "Audio";
    if (type == "subtitle") return "Subtitle";
    if (type == "data") return "Data";
    if (type == "attachment") return "Attachment";
    return "Unknown";
}

void appendStream(std::string* out, int inputIndex, int fallbackIndex, const Json::Value& st) {
    // Without an integer index, the stream's position in the array is used.
    int index = st["index"].isInt() ? st["index"].asInt() : fallbackIndex;
    appendf(out, "    Stream #%d.%d", inputIndex, index);
    if (st["id"].isString()) {
        // The id is read as hex, so "0x100" prints as [0x100]; text that is not hex gives [0x0].
        unsigned long id = std::strtoul(st["id"].asCString(), nullptr, 16);
        appendf(out, "[0x%lx]", id);
    }
    std::string lang = safeWord(st["tags"]["language"].asString(), 16);
    if (!lang.empty()) appendf(out, "(%s)", lang.c_str());
    const char* kind = kindWord(st);
    appendf(out, ": %s: ", kind);
    if (std::strcmp(kind, "Video") == 0)
        appendVideo(out, st);
    else if (std::strcmp(kind, "Audio") == 0)
        appendAudio(out, st);
    else
        out->append(codecWord(st["codec_name"].asString()));
    out->append("\n");
}

void appendDuration(std::string* out, const Json::Value& format, std::uint64_t metadataSize) {
    out->append("  Duration: ");
    double d = 0;
    if (number(format["duration"], &d) && d >= 0 && d < 1e9) {
        // Example: 12.345 s is 12345000 us; adding 5000 gives 12350000, so 00:00:12.35 is printed,
        // rounded rather than cut.
        long long us = std::llround(d * 1e6) + 5000;  // rounds to the printed hundredths
        long long secs = us / 1000000;
        appendf(out, "%02lld:%02lld:%02lld.%02lld", secs / 3600, secs / 60 % 60, secs % 60,
                us % 1000000 / 10000);
    } else {
        out->append("N/A");
    }
    double start = 0;
    if (number(format["start_time"], &start) && std::fabs(start) < 1e9) {
        // The sign is printed separately, so -0.5 shows as -0.500000 rather than losing its sign
        // when the whole seconds are 0.
        long long us = std::llround(start * 1e6);
        appendf(out, ", start: %s%lld.%06lld", us < 0 ? "-" : "", std::llabs(us) / 1000000,
                std::llabs(us) % 1000000);
    }
    if (long long k = kbps(format["bit_rate"]))
        appendf(out, ", bitrate: %lld kb/s", k);
    else
        out->append(", bitrate: N/A");
    if (metadataSize > 0) appendf(out, ", metadata size: %llu", (unsigned long long)metadataSize);
    out->append("\n");
}

bool isMp4Family(const std::string& formatName) {
    return formatName.find("mp4") != std::string::npos || formatName.find("mov") != std::string::npos;
}

}  // namespace

std::uint32_t mediaCapability(const std::string& formatName, const std::string& fieldOrder) {
    // 0xFF here and 15 below mark a container and an interlace state that are not recognised.
    std::uint32_t container = 0xFF;
    // format_name lists the demuxer's names, "mov,mp4,m4a,3gp,3g2,mj2" for the MP4 family.
    const std::string first = formatName.substr(0, formatName.find(','));
    // The MP4 family is matched anywhere in the list, the others only by the first name.
    if (isMp4Family(formatName))
        container = 0;
    else if (first == "flv")
        container = 1;
    else if (first == "mpegts" || first == "mpegtsraw")
        container = 2;
    std::uint32_t interlace = 15;
    if (fieldOrder == "progressive")
        interlace = 0;
    else if (interlaced(fieldOrder))
        interlace = 1;
    // The container goes in the top byte and the interlace state in bits 8 to 15: mpegts with
    // field order "tt" gives 0x02000100, printed as 02000100.
    return container << 24 | interlace << 8;
}

std::uint64_t mp4MetadataSize(const std::string& path) {
    // The size of the first moov box, header included; 0 when there is none or the file is not a
    // box structure.
    for (const auto& box : mp4::topLevelBoxes(path))
        if (box.type == "moov") return box.size;
    return 0;
}

namespace {

bool appendReport(const Json::Value& root, int inputIndex, const std::string& path,
                  std::string* out) {
    const std::string name = printable(path);
    // A report with an error member, or without a format object, yields one error line and false.
    if (root.isMember("error") || !root["format"].isObject()) {
        std::string why = printable(root["error"]["string"].asString());
        appendf(out, "Error reading input: %s: %s\n", name.c_str(),
                why.empty() ? "no stream information" : why.c_str());
        return false;
    }
    const Json::Value& format = root["format"];
    const std::string formatName = format["format_name"].asString();
    appendf(out, "Input #%d, %s, from '%s':\n", inputIndex, printable(formatName).c_str(),
            name.c_str());
    // The metadata size needs the file itself, so only MP4-family inputs with a path are read.
    std::uint64_t metadataSize = isMp4Family(formatName) && !path.empty() ? mp4MetadataSize(path) : 0;
    appendDuration(out, format, metadataSize);

    std::string fieldOrder;
    bool haveVideo = false;
    const Json::Value& streams = root["streams"];
    for (Json::ArrayIndex i = 0; streams.isArray() && i < streams.size(); ++i) {
        const Json::Value& st = streams[i];
        if (!st.isObject()) continue;
        appendStream(out, inputIndex, static_cast<int>(i), st);
        // The field order comes from the first video stream that is not an attached picture; with
        // none, fieldOrder stays empty and the interlace state is 15.
        if (!haveVideo && st["codec_type"].asString() == "video" && !isAttachedPicture(st)) {
            haveVideo = true;
            fieldOrder = st["field_order"].asString();
        }
    }
    appendf(out, "MediaCap: %08x\n", mediaCapability(formatName, fieldOrder));
    return true;
}

}  // namespace

bool appendProbeReport(const std::string& json, int inputIndex, const std::string& path,
                       std::string* out) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The report is built apart from *out, so a failure midway leaves no partial lines in it.
    std::string report;
    bool ok = false;
    if (reader->parse(json.data(), json.data() + json.size(), &root, &errors) && root.isObject()) {
        try {
            ok = appendReport(root, inputIndex, path, &report);
        } catch (const std::exception&) {
            // A member of an unexpected type: not ffprobe's JSON as we know it.
            report.clear();
        }
    }
    // Unparsable JSON, a root that is not an object, and a thrown member access all end here with
    // one error line and false.
    if (report.empty())
        appendf(&report, "Error reading input: %s: no stream information\n", printable(path).c_str());
    out->append(report);
    return ok;
}

}  // namespace fffront
