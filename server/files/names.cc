/*
 * Applies the client name rule; the three-byte set makes an embedded NUL byte count as forbidden.
 */
#include "names.h"

bool clientNameOk(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name == ".tdb") return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    return name.substr(0, 8) != ".brenla-";
}
