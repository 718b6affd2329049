// Configuration keys: defined with a default before vx.cnf is read, so a key
// missing from the file keeps its default. A handle (PUVal) reads the current
// value at any time from any thread.
//
// vx.cnf: one setting a line, "key value" or key "quoted value" (backslash
// escapes \\ and \" inside quotes); lines beginning with '#' are directives
// ("#show 1"), kept as they stand; blank lines are ignored.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum { PCFG_TEXT = 1, PCFG_UINT32 = 2 };

class PCfgValue {
public:
    PCfgValue(std::string key, int type) : key_(std::move(key)), type_(type) {}
    const std::string& key() const { return key_; }
    int type() const { return type_; }

    uint32_t u32() const;
    std::string str() const;
    bool hasText() const;  // a text key with a value (possibly empty)

    void setU32(uint32_t v);
    void setText(std::string v);
    void clearText();
    // Sets from the file's text form; false (value kept) when a number key
    // gets text that is not an unsigned 32-bit decimal.
    bool setFromText(const std::string& text);

private:
    const std::string key_;
    const int type_;
    mutable std::mutex mutex_;
    uint32_t u32_ = 0;
    std::string text_;
    bool hasText_ = false;
};
using PUVal = PCfgValue*;

// Defines a key (or returns the existing one). A value already read from
// vx.cnf for that key is applied. The handle lives as long as the process.
PUVal pcfgDef(const char* key, int type, const char* defaultText);
PUVal pcfgDef(const char* key, int type, uint32_t defaultValue);
// The handle of a defined key (also of keys only found in vx.cnf, as text), or null.
PUVal pcfgVal(const char* key);
// The value of a key read at the moment of use: `fallback` when the key is
// not defined (or, for a number, when a key known only from vx.cnf holds no
// unsigned decimal).
uint32_t pcfgNumber(const char* key, uint32_t fallback);
std::string pcfgText(const char* key, const char* fallback = "");

// Reads vx.cnf (or the given file) from the working directory into the keys.
// A missing file is not an error: every key keeps its default. Returns the
// number of settings applied, or -1 when the file exists but cannot be read.
int vxReadCnfFile(const char* path = "vx.cnf");
// The '#' directive lines of the last file read, without the '#'.
std::vector<std::string> vxCnfDirectives();
// True when a directive with this beginning was read ("show 1").
bool vxCnfHasDirective(const std::string& beginning);

// Every key with its current value as text, sorted by key.
std::vector<std::pair<std::string, std::string>> vxCfgDump();

// Forgets every key and directive; for tests.
void vxResetCfgForTest();

// Values kept across runs in the server database's cfg table (p text primary
// key, v text). Requires vxDB to be open.
uint32_t getVXCfgUInt32(const char* key, uint32_t defaultValue);
int setVXCfgUInt32(const char* key, uint32_t value);
std::string getVXCfg(const char* key, const char* defaultText = "");
int setVXCfg(const char* key, const char* value);
