/*
 * Keeps one process-wide table of configuration keys, each a PCfgValue behind its own mutex. It is
 * filled from two sides in either order: pcfgDef creates keys with defaults and vxReadCnfFile
 * applies vx.cnf lines. A file line for a key not yet defined is stored as text, and a later
 * pcfgDef of another type replaces it with a typed value set from that text. The table mutex
 * guards the key map and the directives and is taken before any value's mutex.
 */
#include "cfg.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "log.h"

namespace {

struct CfgTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<PCfgValue>> keys;
    std::vector<std::string> directives;
};

// The function-local static makes creation thread-safe on first use.
CfgTable& table() {
    static auto* t = new CfgTable();  // handles outlive every static destructor
    return *t;
}

// Only plain digits pass, so signs, spaces and the empty string fail before strtoull; a value
// above UINT32_MAX, such as 4294967296, also fails.
bool parseU32(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Splits one setting line into key and value; false for blank lines.
bool splitLine(std::string line, std::string* key, std::string* value) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The key runs to the first space or tab; a line starting with whitespace has an empty key and
    // is skipped like a blank line.
    size_t sp = line.find_first_of(" \t");
    *key = line.substr(0, sp);
    if (key->empty()) return false;
    value->clear();
    if (sp == std::string::npos) return true;
    size_t v = line.find_first_not_of(" \t", sp);
    if (v == std::string::npos) return true;
    // An unquoted value keeps inner spaces and loses trailing ones. A quoted value ends at the
    // next unescaped quote, ignoring what follows, or at the end of the line when the quote is
    // unclosed.
    if (line[v] != '"') {
        *value = line.substr(v);
        while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
        return true;
    }
    for (size_t i = v + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) c = line[++i];
        *value += c;
    }
    return true;
}

}  // namespace

uint32_t PCfgValue::u32() const {
    std::lock_guard<std::mutex> l(mutex_);
    return u32_;
}

std::string PCfgValue::str() const {
    std::lock_guard<std::mutex> l(mutex_);
    if (type_ == PCFG_UINT32) return std::to_string(u32_);
    return text_;
}

bool PCfgValue::hasText() const {
    std::lock_guard<std::mutex> l(mutex_);
    // Number keys always count as having text, since str renders them in decimal.
    return type_ == PCFG_UINT32 || hasText_;
}

void PCfgValue::setU32(uint32_t v) {
    std::lock_guard<std::mutex> l(mutex_);
    u32_ = v;
}

void PCfgValue::setText(std::string v) {
    std::lock_guard<std::mutex> l(mutex_);
    text_ = std::move(v);
    hasText_ = true;
}

void PCfgValue::clearText() {
    std::lock_guard<std::mutex> l(mutex_);
    text_.clear();
    hasText_ = false;
}

// type_ is const and is read without the lock; each setter takes the lock itself.
bool PCfgValue::setFromText(const std::string& text) {
    if (type_ == PCFG_TEXT) {
        setText(text);
        return true;
    }
    uint32_t v;
    if (!parseU32(text, &v)) return false;
    setU32(v);
    return true;
}

// A key already defined with the same type is returned as is, and the new default is ignored. A
// key present with another type, such as a text entry made by vxReadCnfFile, is replaced by a
// fresh value holding the default. The old entry's text is then applied, and when it is no valid
// number the default stays and a warning is logged.
static PUVal define(const char* key, int type, const char* defText, uint32_t defU32) {
    auto& t = table();
    std::lock_guard<std::mutex> l(t.mutex);
    auto it = t.keys.find(key);
    if (it != t.keys.end() && it->second->type() == type) return it->second.get();
    auto value = std::make_unique<PCfgValue>(key, type);
    if (type == PCFG_UINT32) value->setU32(defU32);
    else if (defText) value->setText(defText);
    if (it != t.keys.end()) {
        // Read from the file before the key was defined: the file wins.
        std::string fromFile = it->second->str();
        if (!value->setFromText(fromFile))
            plog(1, "w,cfg,badnumber,%s,%s", key, fromFile.c_str());
        it->second = std::move(value);
        return it->second.get();
    }
    return t.keys.emplace(key, std::move(value)).first->second.get();
}

PUVal pcfgDef(const char* key, int type, const char* defaultText) {
    return define(key, type, defaultText, 0);
}

PUVal pcfgDef(const char* key, int type, uint32_t defaultValue) {
    return define(key, type, nullptr, defaultValue);
}

PUVal pcfgVal(const char* key) {
    auto& t = table();
    std::lock_guard<std::mutex> l(t.mutex);
    auto it = t.keys.find(key);
    return it == t.keys.end() ? nullptr : it->second.get();
}

// The table lock is held for the whole file, so no key is defined or looked up while it is
// applied. Each read starts the directive list afresh, while keys set by an earlier read keep
// their values unless this file sets them again.
int vxReadCnfFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return 0;
        plog(1, "e,cfg,open,%d,%s", errno, path);
        return -1;
    }
    auto& t = table();
    int applied = 0;
    std::string line, key, value;
    std::lock_guard<std::mutex> l(t.mutex);
    t.directives.clear();
    while (std::getline(in, line)) {
        // A '#' only in the first column makes a directive; getline has already removed the
        // newline, and a trailing carriage return is stripped here.
        if (!line.empty() && line[0] == '#') {
            while (!line.empty() && (line.back() == '\r')) line.pop_back();
            t.directives.push_back(line.substr(1));
            continue;
        }
        if (!splitLine(line, &key, &value)) continue;
        auto it = t.keys.find(key);
        if (it == t.keys.end()) {
            // Not defined (yet): keep it as text, so pcfgVal and a later
            // pcfgDef both see it.
            auto v = std::make_unique<PCfgValue>(key, PCFG_TEXT);
            v->setText(value);
            t.keys.emplace(key, std::move(v));
            ++applied;
        } else if (it->second->setFromText(value)) {
            ++applied;
        } else {
            plog(1, "w,cfg,badnumber,%s,%s", key.c_str(), value.c_str());
        }
    }
    return applied;
}

std::vector<std::string> vxCnfDirectives() {
    auto& t = table();
    std::lock_guard<std::mutex> l(t.mutex);
    return t.directives;
}

// Matches by prefix, so "show" also finds "show 1"; the directives are copied under the lock and
// searched without it.
bool vxCnfHasDirective(const std::string& beginning) {
    for (const auto& d : vxCnfDirectives())
        if (d.compare(0, beginning.size(), beginning) == 0) return true;
    return false;
}

std::vector<std::pair<std::string, std::string>> vxCfgDump() {
    auto& t = table();
    std::lock_guard<std::mutex> l(t.mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, value] : t.keys) out.emplace_back(key, value->str());
    return out;
}

void vxResetCfgForTest() {
    auto& t = table();
    std::lock_guard<std::mutex> l(t.mutex);
    t.keys.clear();
    t.directives.clear();
}

// Text from the file counts only when strtoul consumes all of it; empty text leaves end at the
// start and gives fallback.
uint32_t pcfgNumber(const char* key, uint32_t fallback) {
    PUVal v = pcfgVal(key);
    if (!v) return fallback;
    if (v->type() == PCFG_UINT32) return v->u32();
    // A key known only from vx.cnf is text.
    const std::string text = v->str();
    char* end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' ? static_cast<uint32_t>(n) : fallback;
}

std::string pcfgText(const char* key, const char* fallback) {
    PUVal v = pcfgVal(key);
    // A text key defined without a default and never set reports no text, so the fallback is
    // returned.
    if (v && v->hasText()) return v->str();
    return fallback;
}
