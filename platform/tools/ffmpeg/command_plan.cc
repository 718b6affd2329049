#include "command_plan.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "percent.h"

namespace fffront {

namespace {

enum class Act {
    kPass,          // option and value as they stand (under newOption when given)
    kFlag,          // option without a value
    kInput,         // -i: decoded path; closes the group of input options
    kFormat,        // -f: remembered for probes and the FLV output
    kMapStream,     // "0.N" becomes "0:N"
    kVideoCodec,    // -c:v, with newValue replacing the value when given
    kAudioCodec,    // -c:a, likewise
    kX264,          // encoder settings that only libx264 knows (dropped for hardware)
    kVideoFilter,   // adds newValue to the output's video filter chain
    kAudioFilter,   // adds newValue (with the value for %s) to the audio chain
    kUserVideoFilter,
    kUserAudioFilter,
    kNoVideo,
    kNoAudio,
    kMovflags,
    kUseGpu,
    kControl,       // -smstats N
    kMovStats,
    kFlvStats,
    kFlvKeySeek,
    kFlvBitrate,
    kDrop,          // accepted, nothing to do
    kDropNoted,     // accepted, nothing to do, worth a note
};

struct OptionRule {
    const char* option;     // as the server writes it
    const char* value;      // this value only; nullptr: any (or none)
    bool takesValue;
    Act act;
    const char* newOption;  // nullptr: unchanged
    const char* newValue;   // nullptr: unchanged
};

// The whole mapping from the customised build's options onto ffmpeg 5.1.
// Rows are tried in order; the first whose option (and value, when the row
// names one) matches wins. Options not listed pass through with one value.
constexpr OptionRule kRules[] = {
    {"-i", nullptr, true, Act::kInput, nullptr, nullptr},
    {"-f", nullptr, true, Act::kFormat, nullptr, nullptr},
    {"-map", nullptr, true, Act::kMapStream, nullptr, nullptr},
    {"-b", nullptr, true, Act::kPass, "-b:v", nullptr},
    {"-ab", nullptr, true, Act::kPass, "-b:a", nullptr},
    {"-vcodec", nullptr, true, Act::kVideoCodec, nullptr, nullptr},
    {"-c:v", nullptr, true, Act::kVideoCodec, nullptr, nullptr},
    // The old build's AAC encoders; the native one covers both rates.
    {"-acodec", "libfaac", true, Act::kAudioCodec, nullptr, "aac"},
    {"-acodec", "libenhAacPlusEnc", true, Act::kAudioCodec, nullptr, "aac"},
    {"-acodec", nullptr, true, Act::kAudioCodec, nullptr, nullptr},
    {"-c:a", nullptr, true, Act::kAudioCodec, nullptr, nullptr},
    {"-scodec", nullptr, true, Act::kPass, "-c:s", nullptr},
    // -vpre named preset files of the old build. Its two speed presets become
    // x264's fastest; profile names become the profile; x264's own preset
    // names (a user's "ffpreset") carry over.
    {"-vpre", "ultrafast2", true, Act::kX264, "-preset", "ultrafast"},
    {"-vpre", "ultrafast3", true, Act::kX264, "-preset", "ultrafast"},
    {"-vpre", "baseline", true, Act::kX264, "-profile:v", "baseline"},
    {"-vpre", "main", true, Act::kX264, "-profile:v", "main"},
    {"-vpre", "high", true, Act::kX264, "-profile:v", "high"},
    {"-vpre", "ultrafast", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "superfast", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "veryfast", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "faster", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "fast", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "medium", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "slow", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "slower", true, Act::kX264, "-preset", nullptr},
    {"-vpre", "veryslow", true, Act::kX264, "-preset", nullptr},
    {"-vpre", nullptr, true, Act::kDropNoted, nullptr, nullptr},
    {"-crf", nullptr, true, Act::kX264, nullptr, nullptr},
    {"-deinterlace", nullptr, false, Act::kVideoFilter, nullptr, "yadif"},
    {"-vbsf", nullptr, true, Act::kPass, "-bsf:v", nullptr},
    // -async N stretched audio to the time stamps; 1 only fixed the start.
    {"-async", "1", true, Act::kAudioFilter, nullptr, "aresample=async=1:min_hard_comp=0.1:first_pts=0"},
    {"-async", nullptr, true, Act::kAudioFilter, nullptr, "aresample=async=%s"},
    {"-vf", nullptr, true, Act::kUserVideoFilter, nullptr, nullptr},
    {"-filter:v", nullptr, true, Act::kUserVideoFilter, nullptr, nullptr},
    {"-af", nullptr, true, Act::kUserAudioFilter, nullptr, nullptr},
    {"-filter:a", nullptr, true, Act::kUserAudioFilter, nullptr, nullptr},
    {"-vn", nullptr, false, Act::kNoVideo, nullptr, nullptr},
    {"-an", nullptr, false, Act::kNoAudio, nullptr, nullptr},
    {"-movflags", nullptr, true, Act::kMovflags, nullptr, nullptr},
    // Reading ahead of real time: twice the native rate keeps segments ahead
    // of a player without decoding the whole file at once.
    {"-re2", nullptr, false, Act::kPass, "-readrate", "2"},
    {"-use_gpu", nullptr, true, Act::kUseGpu, nullptr, nullptr},
    {"-smstats", nullptr, true, Act::kControl, nullptr, nullptr},
    {"-movstats_file", nullptr, true, Act::kMovStats, nullptr, nullptr},
    {"-flvstats_file", nullptr, true, Act::kFlvStats, nullptr, nullptr},
    {"-flvkeyseek", nullptr, true, Act::kFlvKeySeek, nullptr, nullptr},
    {"-flvbitrate", nullptr, true, Act::kFlvBitrate, nullptr, nullptr},
    {"-flvkeyframe", nullptr, true, Act::kDrop, nullptr, nullptr},
    // Options without a value that pass through.
    {"-y", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-n", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-sn", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-dn", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-re", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-shortest", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-copyts", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-start_at_zero", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-accurate_seek", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-noaccurate_seek", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-hide_banner", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-nostdin", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-stats", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-nostats", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-xerror", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-ignore_unknown", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-benchmark", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-report", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-version", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-formats", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-codecs", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-encoders", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-decoders", nullptr, false, Act::kFlag, nullptr, nullptr},
    {"-h", nullptr, false, Act::kFlag, nullptr, nullptr},
};

const OptionRule* findRule(const std::string& option, const std::string* value) {
    for (const auto& r : kRules) {
        if (option != r.option) continue;
        if (r.value && (!value || *value != r.value)) continue;
        return &r;
    }
    return nullptr;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Options gathered since the last input or output: they belong to the next one.
struct Group {
    std::vector<std::string> opts;
    std::string videoCodec, audioCodec;
    std::vector<std::string> x264;  // option/value pairs
    std::vector<std::string> videoFilters, audioFilters;
    std::string format;
    bool noVideo = false, noAudio = false, hasMovflags = false;
    bool movstats = false, flvstats = false;
    std::string flvStatsFile;
};

std::string joinFilters(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += ',';
        out += p;
    }
    return out;
}

class Planner {
public:
    Planner(const Environment& env) : env_(env) {}

    Plan run(const std::vector<std::string>& argv) {
        for (size_t i = 0; i < argv.size(); ++i) {
            const std::string& a = argv[i];
            if (a.size() < 2 || a[0] != '-') {
                output(a);
                continue;
            }
            const std::string* next = i + 1 < argv.size() ? &argv[i + 1] : nullptr;
            const OptionRule* rule = findRule(a, next);
            if (!rule) {
                // Unknown to us: the option with one value, as ffmpeg expects.
                group_.opts.push_back(a);
                if (next) group_.opts.push_back(*next), ++i;
                continue;
            }
            if (rule->takesValue) {
                if (!next) {
                    group_.opts.push_back(a);  // let ffmpeg report the missing value
                    continue;
                }
                ++i;
            }
            apply(*rule, a, next ? *next : std::string());
        }
        // Options after the last output are ffmpeg's to complain about.
        for (auto& o : group_.opts) body_.push_back(o);

        Plan plan = std::move(plan_);
        std::vector<std::string> prefix = {"-nostdin", "-hide_banner"};
        if (hardwareUsed_) {
            prefix.push_back("-vaapi_device");
            prefix.push_back(kHardwareDevice);
        }
        plan.args = prefix;
        plan.args.insert(plan.args.end(), body_.begin(), body_.end());
        if (plan.flv.active) plan.flv.pathArg += prefix.size();
        return plan;
    }

private:
    const Environment& env_;
    Plan plan_;
    Group group_;
    std::vector<std::string> body_;
    bool useGpu_ = false;
    int hardwareChecked_ = -1;  // -1 not asked, 0 no, 1 yes
    bool hardwareUsed_ = false;
    long long flvKeySeek_ = 0;
    long long flvBitrate_ = 0;

    void note(const std::string& text) { plan_.notes.push_back(text); }

    void apply(const OptionRule& r, const std::string& option, const std::string& value) {
        const std::string name = r.newOption ? r.newOption : option;
        const std::string val = r.newValue ? r.newValue : value;
        switch (r.act) {
            case Act::kPass:
                group_.opts.push_back(name);
                if (r.takesValue || r.newValue) group_.opts.push_back(val);
                break;
            case Act::kFlag:
                group_.opts.push_back(name);
                break;
            case Act::kInput:
                input(value);
                break;
            case Act::kFormat:
                group_.format = value;
                group_.opts.push_back("-f");
                group_.opts.push_back(value);
                break;
            case Act::kMapStream: {
                // "0.3" is input 0, stream 3 in the old syntax.
                std::string v = value;
                size_t dot = v.find('.');
                if (dot != std::string::npos && allDigits(v.substr(0, dot)) &&
                    allDigits(v.substr(dot + 1)))
                    v[dot] = ':';
                group_.opts.push_back("-map");
                group_.opts.push_back(v);
                break;
            }
            case Act::kVideoCodec:
                group_.videoCodec = val;
                break;
            case Act::kAudioCodec:
                group_.audioCodec = val;
                break;
            case Act::kX264:
                group_.x264.push_back(name);
                group_.x264.push_back(val);
                break;
            case Act::kVideoFilter:
                group_.videoFilters.push_back(val);
                break;
            case Act::kAudioFilter:
                if (!allDigits(value)) {
                    note(option + " " + value + ": not a number, ignored");
                    break;
                }
                if (val.find("%s") != std::string::npos) {
                    std::string f = val;
                    f.replace(f.find("%s"), 2, value);
                    group_.audioFilters.push_back(f);
                } else {
                    group_.audioFilters.push_back(val);
                }
                break;
            case Act::kUserVideoFilter:
                group_.videoFilters.push_back(value);
                break;
            case Act::kUserAudioFilter:
                group_.audioFilters.push_back(value);
                break;
            case Act::kNoVideo:
                group_.noVideo = true;
                group_.opts.push_back(option);
                break;
            case Act::kNoAudio:
                group_.noAudio = true;
                group_.opts.push_back(option);
                break;
            case Act::kMovflags:
                group_.hasMovflags = true;
                group_.opts.push_back(option);
                group_.opts.push_back(value);
                break;
            case Act::kUseGpu:
                useGpu_ = std::atoi(value.c_str()) != 0;
                break;
            case Act::kControl:
                if (!allDigits(value)) {
                    note("-smstats " + value + ": not a number, ignored");
                    break;
                }
                plan_.hasControl = true;
                plan_.controlId = static_cast<int>(std::strtol(value.c_str(), nullptr, 10) % 1000000);
                break;
            case Act::kMovStats:
                plan_.movstatsFile = vx::percentDecode(value);
                group_.movstats = true;
                break;
            case Act::kFlvStats:
                group_.flvstats = true;
                group_.flvStatsFile = vx::percentDecode(value);
                break;
            case Act::kFlvKeySeek:
                flvKeySeek_ = std::strtoll(value.c_str(), nullptr, 10);
                break;
            case Act::kFlvBitrate:
                flvBitrate_ = std::strtoll(value.c_str(), nullptr, 10);
                break;
            case Act::kDrop:
                break;
            case Act::kDropNoted:
                note(option + " " + value + ": no such preset, ignored");
                break;
        }
    }

    void emitCodecs(bool hardware) {
        if (!group_.videoCodec.empty()) {
            body_.push_back("-c:v");
            body_.push_back(hardware ? "h264_vaapi" : group_.videoCodec);
        }
        if (!group_.audioCodec.empty()) {
            body_.push_back("-c:a");
            body_.push_back(group_.audioCodec);
        }
        bool needs420 = false;
        for (size_t k = 0; k + 1 < group_.x264.size(); k += 2) {
            if (hardware) {
                // The hardware encoder has neither x264's presets nor its
                // quality scale; keep a baseline request as its constrained form.
                if (group_.x264[k] == "-profile:v" && group_.x264[k + 1] == "baseline") {
                    body_.push_back("-profile:v");
                    body_.push_back("constrained_baseline");
                }
                continue;
            }
            body_.push_back(group_.x264[k]);
            body_.push_back(group_.x264[k + 1]);
            if (group_.x264[k] == "-profile:v" && (group_.x264[k + 1] == "baseline" || group_.x264[k + 1] == "main"))
                needs420 = true;
        }
        // x264's baseline and main profiles take 4:2:0 pictures only: a 4:2:2
        // or 4:4:4 source must be converted, or the encode fails.
        if (needs420 && std::find(body_.begin(), body_.end(), "-pix_fmt") == body_.end()) {
            body_.push_back("-pix_fmt");
            body_.push_back("yuv420p");
        }
    }

    void input(const std::string& value) {
        std::string path = vx::percentDecode(value);
        body_.insert(body_.end(), group_.opts.begin(), group_.opts.end());
        emitCodecs(false);
        if (plan_.inputs.empty() && flvKeySeek_ > 0 && flvBitrate_ > 0) {
            // A byte position in the FLV stream the player asks for, at the
            // stream's bit rate: start decoding at that time.
            char t[32];
            std::snprintf(t, sizeof t, "%.3f", flvKeySeek_ * 8.0 / flvBitrate_);
            body_.push_back("-ss");
            body_.push_back(t);
        }
        body_.push_back("-i");
        body_.push_back(path);
        if (path == "-" || path == "pipe:0" || path == "pipe:") plan_.readsStdin = true;
        plan_.inputs.push_back({path, group_.format});
        group_ = Group();
    }

    bool hardwareFor(const Group& g) {
        if (!useGpu_ || g.videoCodec != "libx264" || g.noVideo) return false;
        if (hardwareChecked_ < 0)
            hardwareChecked_ = env_.hardwareH264 && env_.hardwareH264() ? 1 : 0;
        return hardwareChecked_ == 1;
    }

    void output(const std::string& value) {
        std::string path = value == "-" ? value : vx::percentDecode(value);
        const bool hardware = hardwareFor(group_);
        hardwareUsed_ = hardwareUsed_ || hardware;
        body_.insert(body_.end(), group_.opts.begin(), group_.opts.end());
        emitCodecs(hardware);
        // Filters cannot run on a copied stream, nor on one left out.
        std::vector<std::string> vf = group_.videoFilters;
        if (hardware) vf.push_back("format=nv12,hwupload");
        std::string chain = joinFilters(vf);
        if (!chain.empty() && !group_.noVideo && group_.videoCodec != "copy") {
            body_.push_back("-vf");
            body_.push_back(chain);
        }
        chain = joinFilters(group_.audioFilters);
        if (!chain.empty() && !group_.noAudio && group_.audioCodec != "copy") {
            body_.push_back("-af");
            body_.push_back(chain);
        }
        if (group_.movstats && !group_.hasMovflags && (group_.format == "mp4" || group_.format.empty())) {
            // A player reads this file while it grows: fragments make every
            // written part playable without the index at the end.
            body_.push_back("-movflags");
            body_.push_back("+frag_keyframe+empty_moov+default_base_moof");
        }
        const bool flv = group_.flvstats || (group_.format == "flv" && flvKeySeek_ > 0);
        if (flv && !plan_.flv.active) {
            plan_.flv.active = true;
            plan_.flv.pathArg = body_.size();
            plan_.flv.path = path;
            plan_.flv.statsFile = group_.flvStatsFile;
            plan_.flv.dropHeader = flvKeySeek_ > 0;
            if (flvKeySeek_ > 0 && flvBitrate_ > 0)
                plan_.flv.startSeconds = flvKeySeek_ * 8.0 / flvBitrate_;
        }
        body_.push_back(path);
        ++plan_.outputCount;
        group_ = Group();
    }
};

}  // namespace

Plan planCommand(const std::vector<std::string>& argv, const Environment& env) {
    return Planner(env).run(argv);
}

}  // namespace fffront
