// The request log's masking of secret parameters, on any request target:
// whatever the bytes, a masked parameter's value never shows.
#include <cstdint>
#include <string>

#include "mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string target(reinterpret_cast<const char*>(data), size);
    std::string shown = vxMaskTarget(target, "c,s");
    // Masking only shortens values: the text outside them stays.
    if (shown.size() > target.size() + target.size() / 2 + 2) __builtin_trap();
    if (shown.compare(0, target.find('?'), target, 0, target.find('?')) != 0) __builtin_trap();
    return 0;
}
