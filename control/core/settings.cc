/*
 * Maps config.json to UserSettings and back through two member-pointer tables, so loading, saving
 * and SetSetting all walk the same name lists. LoadSettings resets *s to defaults and parses with
 * a reader whose nesting is bounded. It then copies the known members with lenient type rules and
 * keeps the whole parsed object in others. SettingsToJson starts from others and overwrites the
 * known members, so unknown members survive a load and save. SaveSettings writes that result
 * atomically with mode 0600.
 */
#include "settings.h"

#include <cerrno>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include <json/reader.h>
#include <json/writer.h>

#include "atomic_file.h"

namespace ctl {

namespace {

// Pairs a JSON member name with a pointer to the UserSettings field it fills, so one loop reads or
// writes every field of that type.
struct BoolMember {
    const char* name;
    bool UserSettings::*field;
};
struct TextMember {
    const char* name;
    std::string UserSettings::*field;
};

const BoolMember kBools[] = {
    {"autoSynciTunesPlaylist", &UserSettings::autoSynciTunesPlaylist},
    {"autoSyncZiveriPlaylist", &UserSettings::autoSyncZiveriPlaylist},
    {"makeComputerLocallyDiscoverable", &UserSettings::makeComputerLocallyDiscoverable},
    {"neverupdate", &UserSettings::neverupdate},
};
const TextMember kTexts[] = {
    {"galaxypath", &UserSettings::galaxypath}, {"itunespath", &UserSettings::itunespath},
    {"username", &UserSettings::username},     {"password", &UserSettings::password},
    {"deviceid", &UserSettings::deviceid},     {"firstname", &UserSettings::firstname},
    {"lastname", &UserSettings::lastname},
};

// A member of the wrong type reads as its default instead of throwing.
bool asBool(const Json::Value& v) { return v.isBool() ? v.asBool() : v.isIntegral() && v.asLargestInt() != 0; }
// Numbers, null and any other non-string value read as the empty string.
std::string asText(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }

}  // namespace

LoadResult LoadSettings(const std::string& path, UserSettings* s) {
    *s = UserSettings();
    std::string text;
    // ENOENT after the failed read maps to Missing; any other failure leaves the file in place and
    // reports Unreadable.
    if (!ReadWholeFile(path, &text)) return errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    Json::CharReaderBuilder b;
    // Bounds the nesting depth, so that a deeply nested file is rejected by an exception rather
    // than by deep recursion.
    b["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value root;
    std::string errs;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errs);
    } catch (const Json::Exception&) {
        // Nesting past the stack limit is thrown, not returned.
    }
    // A top-level array or scalar is refused as well: a file holding [1,2] is moved to
    // config.json.bad; if the rename fails, the result is Unreadable and the file stays.
    if (!parsed || !root.isObject()) {
        if (::rename(path.c_str(), (path + ".bad").c_str()) != 0) return LoadResult::Unreadable;
        return LoadResult::MovedAside;
    }
    // Absent members read as null and so get false or ""; "neverupdate": 1 loads as true, and
    // "neverupdate": "yes" loads as false.
    for (const auto& m : kBools) s->*m.field = asBool(root[m.name]);
    for (const auto& m : kTexts) s->*m.field = asText(root[m.name]);
    const Json::Value& dir = root["dir"];
    if (dir.isArray()) {
        for (const auto& d : dir) {
            // Entries that are not objects are dropped; an entry lacking info or duid gets "" for
            // it.
            if (!d.isObject()) continue;
            s->dir.push_back({asText(d["info"]), asText(d["duid"])});
        }
    }
    // Keeps the whole object, known members included; SettingsToJson overwrites those members on
    // save.
    s->others = root;
    return LoadResult::Loaded;
}

Json::Value SettingsToJson(const UserSettings& s) {
    // An others that is not an object, such as the default null, starts an empty object instead.
    Json::Value root = s.others.isObject() ? s.others : Json::Value(Json::objectValue);
    for (const auto& m : kBools) root[m.name] = s.*m.field;
    for (const auto& m : kTexts) root[m.name] = s.*m.field;
    Json::Value dir(Json::arrayValue);
    for (const auto& d : s.dir) {
        Json::Value e(Json::objectValue);
        e["info"] = d.info;
        e["duid"] = d.duid;
        dir.append(e);
    }
    // dir is always rebuilt from s.dir, replacing whatever others held under that name.
    root["dir"] = dir;
    return root;
}

bool SaveSettings(const std::string& path, const UserSettings& s) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "\t";
    w["emitUTF8"] = true;
    std::string text = Json::writeString(w, SettingsToJson(s)) + "\n";
    return WriteFileAtomically(path, text, 0600);
}

bool SetSetting(UserSettings* s, const std::string& name, const std::string& value) {
    // Text fields accept any value; "dir" and unknown names fall through to false.
    for (const auto& m : kTexts) {
        if (name == m.name) {
            s->*m.field = value;
            return true;
        }
    }
    for (const auto& m : kBools) {
        if (name != m.name) continue;
        // Only these four spellings are accepted; "yes" leaves the field unchanged and returns
        // false.
        if (value == "true" || value == "1") s->*m.field = true;
        else if (value == "false" || value == "0") s->*m.field = false;
        else return false;
        return true;
    }
    return false;
}

}  // namespace ctl
