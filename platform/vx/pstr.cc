#include "pstr.h"

#include <mutex>
#include <string>
#include <unordered_set>

const char* pStr(std::string_view text) {
    // Node-based set: an element never moves once inserted.
    static std::mutex mutex;
    static auto* table = new std::unordered_set<std::string>();  // never freed: pointers outlive statics
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table->find(std::string(text));
    if (it == table->end()) it = table->emplace(text).first;
    return it->c_str();
}
