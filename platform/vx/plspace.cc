/*
 * Stores and reads ordered key/value pairs, where duplicates may coexist. plParseQuery fills a
 * PLSpace from a query string, set and plGetVal act on the first pair with a key, and pls2Lu and
 * pls2u turn a value into a number.
 */
#include "plspace.h"

#include <cstdlib>

#include "percent.h"

void PLSpace::set(std::string_view key, std::string value) {
    for (auto& kv : items) {
        if (kv.first == key) {
            kv.second = std::move(value);
            return;
        }
    }
    add(std::string(key), std::move(value));
}

void plParseQuery(PLSpace* pl, std::string_view query) {
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        size_t eq = pair.find('=');
        std::string key = vx::percentDecode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : vx::percentDecode(pair.substr(eq + 1));
        if (!key.empty()) pl->add(std::move(key), std::move(value));
        // Stepping past the '&' also passes over empty pieces such as "a=1&&b=2", whose empty key
        // is not added.
        start = end + 1;
    }
}

const char* plGetVal(const PLSpace* pl, std::string_view key) {
    if (!pl) return nullptr;
    for (const auto& kv : pl->items)
        if (kv.first == key) return kv.second.c_str();
    return nullptr;
}

uint64_t pls2Lu(const PLSpace* pl, std::string_view key) {
    const char* v = plGetVal(pl, key);
    if (!v || !*v) return 0;
    char* end = nullptr;
    // Base 0 lets strtoull take decimal, 0x hex or octal with a leading 0; trailing text is
    // ignored, so "12kb" gives 12.
    unsigned long long n = std::strtoull(v, &end, 0);
    return end && end != v ? n : 0;
}

uint32_t pls2u(const PLSpace* pl, std::string_view key) {
    // Keeps the low 32 bits: 4294967297 gives 1.
    return static_cast<uint32_t>(pls2Lu(pl, key));
}
