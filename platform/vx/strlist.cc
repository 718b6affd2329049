/*
 * Keeps lists of text entries joined by a separator string in one std::string, and makes random
 * hexadecimal tokens. splitList cuts a list into views over its entries, and addStrList and
 * trimStrList build on it to add an entry once or to drop a set of entries. hexRand fills its
 * bytes from the kernel with getrandom and writes two hex digits per byte.
 */
#include "strlist.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

static std::vector<std::string_view> splitList(std::string_view list, std::string_view sep) {
    std::vector<std::string_view> out;
    // An empty list has no entries, but "a,,b" with separator "," gives three, the middle one
    // empty.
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
            // Each matching entry counts, duplicates included: trimming "a" from "a,b,a,c" leaves
            // "b,c" and returns 2.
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
    // Session ids, start-up tokens and share tokens come from here: read the
    // kernel's source directly, never a seeded generator, and give nothing
    // rather than something guessable when it fails.
    std::string raw(nbytes, '\0');
    size_t got = 0;
    while (got < nbytes) {
        // getrandom may deliver fewer bytes than asked for, so the loop keeps filling from where
        // it stopped; an interrupted call is retried.
        ssize_t n = ::getrandom(raw.data() + got, nbytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(nbytes * 2);
    for (unsigned char b : raw) {
        // The high nibble comes first, so the byte 0x3c becomes "3c", and 20 bytes become 40
        // digits.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}
