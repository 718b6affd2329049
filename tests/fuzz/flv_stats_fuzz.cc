// The FLV readers on arbitrary bytes: a key-frame list an encoder wrote and
// the first bytes of an FLV file.
#include <cstdint>
#include <string>

#include "flv_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    findFLVStartByTime(bytes, 10.5);
    std::string tags = flvLeadingTags(bytes);
    if (tags.size() > bytes.size()) __builtin_trap();
    return 0;
}
