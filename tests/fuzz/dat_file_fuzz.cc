// The reading of the files handed to outside scripts, on any bytes, and the
// writing of any value: what is written reads back unchanged.
#include <cstdint>
#include <string>

#include "datfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    readDatText(text);
    auto back = readDatText(datLine("k", text));
    if (back["k"] != text) __builtin_trap();
    std::string cut = datValue(text, size / 2);
    if (cut.size() > size / 2) __builtin_trap();
    return 0;
}
