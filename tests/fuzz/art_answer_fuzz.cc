// The album-art service's answer, on arbitrary bytes: whatever the service
// (or whoever answers in its place) sends, an address handed on to the
// fetch is an http or https address of printable ASCII that came from the
// answer itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "art_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    ArtAnswer a = parseArtAnswer(body);
    if (a.kind != ArtAnswer::Picture) {
        if (!a.url.empty() || a.png) __builtin_trap();
        return 0;
    }
    std::string_view url = a.url;
    if (url.size() > kArtAnswerMax || body.substr(0, url.size()) != url) __builtin_trap();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) __builtin_trap();
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            __builtin_trap();
    if (a.png != (url.find(".png") != std::string_view::npos)) __builtin_trap();
    return 0;
}
