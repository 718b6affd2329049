#include "strlist.h"

#include <random>
#include <vector>

static std::vector<std::string_view> splitList(std::string_view list, std::string_view sep) {
    std::vector<std::string_view> out;
    if (list.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t end = list.find(sep, start);
        if (end == std::string_view::npos) {
            out.push_back(list.substr(start));
            break;
        }
        out.push_back(list.substr(start, end - start));
        start = end + sep.size();
    }
    return out;
}

bool addStrList(std::string* list, std::string_view entry, std::string_view sep) {
    for (auto e : splitList(*list, sep))
        if (e == entry) return false;
    if (!list->empty()) list->append(sep);
    list->append(entry);
    return true;
}

int trimStrList(std::string_view entries, std::string* list, std::string_view sep) {
    auto drop = splitList(entries, sep);
    std::string kept;
    int removed = 0;
    for (auto e : splitList(*list, sep)) {
        bool gone = false;
        for (auto d : drop)
            if (d == e) gone = true;
        if (gone) {
            ++removed;
            continue;
        }
        if (!kept.empty()) kept.append(sep);
        kept.append(e);
    }
    *list = std::move(kept);
    return removed;
}

std::string hexRand(size_t nbytes) {
    // Session ids and tokens come from here: use the system's secure source,
    // not a seeded generator.
    static thread_local std::random_device rng;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(nbytes * 2);
    for (size_t i = 0; i < nbytes; ++i) {
        unsigned b = rng() & 0xff;
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}
